// Stands in for the desktop shell's bridge when `ipc-harness --http` serves the pages: a test
// injects it before the first script (Playwright's addInitScript). Invoke calls go to
// POST /__ipc/invoke and answer with the shell's reply envelope; events come by long poll of
// /__ipc/events and reach the page through `__vessamondIpc.emit`, as the shell delivers them.
// The run's token travels as an extra header the test sets on the browser context.
(() => {
  // Playwright runs init scripts in about:blank too.
  if (!location.protocol.startsWith("http")) return;
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const events = async (after) => {
    const response = await fetch(after === null ? "/__ipc/events" : `/__ipc/events?after=${after}`);
    if (!response.ok) throw new Error(`ipc-harness events: HTTP ${response.status}`);
    return response.json();
  };
  // The names of the events delivered, for the test to read.
  const delivered = [];
  window.__ipcHarnessEvents = delivered;
  // The page sees only what is emitted after it has loaded; calls wait for that position.
  const start = events(null);
  // Once the position is known a call goes out at once, as the shell posts a message: an await
  // would hold it until the running script ends.
  let started = false;
  start.then(() => (started = true), () => undefined);

  window.webkit = {
    messageHandlers: {
      vessamond: {
        async postMessage(message) {
          if (!started) await start;
          const response = await fetch("/__ipc/invoke", {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: message,
          });
          if (!response.ok) throw new Error(`ipc-harness invoke: HTTP ${response.status}`);
          // Decoded piece by piece as it arrives: text() would decode an answer of megabytes in one
          // task of the page.
          const reader = response.body.getReader();
          const decoder = new TextDecoder();
          let text = "";
          for (;;) {
            const { done, value } = await reader.read();
            if (done) return text + decoder.decode();
            text += decoder.decode(value, { stream: true });
          }
        },
      },
    },
  };

  (async () => {
    let after = (await start).next;
    for (;;) {
      try {
        const batch = await events(after);
        after = batch.next;
        for (const { event, payload } of batch.events) {
          delivered.push(event);
          window.__vessamondIpc?.emit(event, payload);
        }
      } catch {
        await pause(500);
      }
    }
  })();
})();
