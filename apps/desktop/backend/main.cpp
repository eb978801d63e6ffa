#include "vessamond/desktop/shell/run.hpp"

int main() { return vessamond::desktop::run_desktop_app(); }
