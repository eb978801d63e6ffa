import { configure } from "@testing-library/react";

// findBy… and waitFor return as soon as their check passes; the limit leaves room for a loaded
// machine, where a whole-workspace render can take seconds.
configure({ asyncUtilTimeout: 15000 });
