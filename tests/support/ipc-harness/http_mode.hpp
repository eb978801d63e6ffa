#pragma once

// The harness's HTTP test mode: the application's pages and its invoke handler on one
// 127.0.0.1 origin, for a browser driven by a test.
//
// Every request must carry the header "X-Vessamond-Token" with the run's random token (the
// test sets it as an extra header of its browser context) and a Host of the origin itself;
// anything else is answered 403. Routes:
//   POST /__ipc/invoke           body {cmd,args} as the shell's bridge gets it; answers the
//                                reply envelope {ok,value} / {ok,error}
//   GET  /__ipc/events[?after=N] {"next":M,"events":[{event,payload}...]}: without `after` the
//                                current position at once, else waits up to 20 s for events
//                                after N
//   POST /__ipc/dialog           body: the paths the next open dialog returns (an array, or
//                                null for a cancel); waits up to 30 s for the dialog to open
//                                and answers its options {title,directory,multiple}
//   GET  /__ipc/windows          the windows the pages asked to create
//   GET  anything else           the embedded front end, as the shell serves it, with the
//                                shell's policy except that connect-src admits 'self'
// Synchronous commands run on one dispatch thread, as on the window's event loop.

#include <cstdint>
#include <functional>
#include <memory>

#include "vessamond/desktop/app/ipc_bridge.hpp"
#include "vessamond/desktop/shell/shell.hpp"

namespace vessamond::desktop {

class HttpTestMode {
 public:
  explicit HttpTestMode(SystemOpener& opener);
  ~HttpTestMode();

  // Attach it to the bridge before setup: setup emits through it.
  AppHandle& handle();

  // Listens on 127.0.0.1:`port` (0: any free port), writes one line
  // {"origin":"http://127.0.0.1:P","token":"..."} on standard output and serves until
  // standard input ends. Returns the exit code.
  int serve(const AppContext& context, IpcBridge& bridge, std::uint16_t port);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vessamond::desktop
