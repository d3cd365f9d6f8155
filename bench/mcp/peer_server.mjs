// The peers of the MCP benchmark, each a process of its own on a loopback port it prints:
// "sdk", the SDK's McpServer over streamable HTTP with JSON answers and an echo tool; "bare",
// a plain Node server that answers every message with fixed JSON (the client's floor).
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";

const sdk = (path) => import(new URL(`../../e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`, import.meta.url));
const kind = process.argv[2];

async function sdkServer() {
  const { McpServer } = await sdk("server/mcp.js");
  const { StreamableHTTPServerTransport } = await sdk("server/streamableHttp.js");
  const { z } = await import(new URL("../../e2e/node_modules/zod/index.js", import.meta.url));
  const transports = new Map();
  return createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString()) : undefined;
    let transport = transports.get(req.headers["mcp-session-id"]);
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: true,
        onsessioninitialized: (id) => transports.set(id, transport),
      });
      const server = new McpServer({ name: "peer", version: "1.0.0" });
      server.registerTool("echo", { inputSchema: { text: z.string().optional() } }, async (args) => ({
        content: [{ type: "text", text: JSON.stringify(args) }],
      }));
      await server.connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
}

function bareServer() {
  return createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const message = chunks.length ? JSON.parse(Buffer.concat(chunks).toString()) : {};
      if (message.id === undefined) {
        res.writeHead(202).end();
        return;
      }
      const result =
        message.method === "initialize"
          ? { protocolVersion: "2025-06-18", capabilities: { tools: {} }, serverInfo: { name: "bare", version: "1" } }
          : message.method === "tools/call"
            ? { content: [{ type: "text", text: "{}" }], isError: false }
            : {};
      res.writeHead(200, { "Content-Type": "application/json", "Mcp-Session-Id": "bare" });
      res.end(JSON.stringify({ jsonrpc: "2.0", id: message.id, result }));
    });
  });
}

const server = kind === "sdk" ? await sdkServer() : bareServer();
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
