// A fake OpenAI-compatible provider on 127.0.0.1 for the chat tests: each chat request takes the
// next script and streams it. Knows nothing of the program; the test routes its own extras.
import { createServer } from "node:http";

/** One streamed piece of a chat completion. */
export const chunk = (delta, finish = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });

/**
 * Starts the provider. `route(req, body, res)` answers a request first and says whether it did;
 * any other takes the next of `scripts`: lines to stream (a string as it stands, anything else
 * as JSON), `{ status, body }` for an error answer, or `{ hold: lines }` for an answer that
 * streams those lines and never ends (kept in `held`). `base` is the address of its "/v1".
 */
export async function startProvider(scripts, route = () => false) {
  const provider = { held: null };
  provider.server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      if (route(req, body, res)) return;
      const script = scripts.shift() ?? [];
      if (script.status) {
        res.writeHead(script.status, { "content-type": "application/json" });
        res.end(JSON.stringify(script.body));
        return;
      }
      res.writeHead(200, { "content-type": "text/event-stream" });
      if (script.hold) {
        for (const line of script.hold) res.write(`data: ${JSON.stringify(line)}\n\n`);
        provider.held = res;
        return;
      }
      for (const line of script) res.write(`data: ${typeof line === "string" ? line : JSON.stringify(line)}\n\n`);
      res.end();
    });
  });
  await new Promise((r) => provider.server.listen(0, "127.0.0.1", r));
  provider.origin = `http://127.0.0.1:${provider.server.address().port}`;
  provider.base = `${provider.origin}/v1`;
  provider.stop = () => {
    provider.held?.end();
    provider.server.close();
  };
  return provider;
}

/** Answers `res` with `value` as JSON. */
export function answerJson(res, value, status = 200) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
}
