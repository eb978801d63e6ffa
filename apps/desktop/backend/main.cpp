/*
 * Hands the process to run_desktop_app and returns its result as exit code.
 */
#include "vessamond/desktop/app/run.hpp"

int main() { return vessamond::desktop::run_desktop_app(); }
