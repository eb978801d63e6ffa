// The page's entry, kept small: the first workspace read goes out as soon as it runs, and the
// pages' bundle is fetched and evaluated while the back end answers.
import "./startRead";

void import("./boot");
