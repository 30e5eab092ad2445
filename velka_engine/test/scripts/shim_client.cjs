// Drives `velka-server --scripts-plugin` from outside, as a coding-assistant command line
// would: through the Model Context Protocol SDK's own stdio client, or with raw lines.
//
// usage: node shim_client.cjs <node_modules> <velka-server> sdk
//        node shim_client.cjs <node_modules> <velka-server> raw <lines file> eof|signal:<file>
//
// The server's environment is this process's. Prints one JSON object on standard output:
//   sdk: what the client saw (server info, tools, call results, errors, the order of two
//        concurrent calls).
//   raw: writes the file's lines (bytes as they are) to the server; with "eof" closes its
//        input, with "signal:<file>" waits until the file exists (a script started by the
//        server writes it), then sends SIGTERM; prints the answer lines, the exit code and
//        the signal.
"use strict";

const fs = require("fs");
const { spawn } = require("child_process");

const [modules, server, mode, linesFile, ending] = process.argv.slice(2);
const load = (name) => require(require.resolve(name, { paths: [modules] }));

async function sdk() {
  const { Client } = load("@modelcontextprotocol/sdk/client/index.js");
  const { StdioClientTransport } = load("@modelcontextprotocol/sdk/client/stdio.js");
  const transport = new StdioClientTransport({
    command: server,
    args: ["--scripts-plugin"],
    env: process.env,
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr.on("data", (chunk) => (stderr += chunk));
  const client = new Client({ name: "shim-test", version: "1.0.0" });
  await client.connect(transport);
  const out = { server: client.getServerVersion(), capabilities: client.getServerCapabilities() };
  out.ping = await client.ping();
  out.tools = (await client.listTools()).tools;
  out.echo = await client.callTool({ name: "echo", arguments: { word: "hello" } });
  out.browser = await client.callTool({ name: "browse", arguments: {} });
  try {
    await client.callTool({ name: "nope", arguments: {} });
    out.unknown = "answered";
  } catch (error) {
    out.unknown = { code: error.code, message: error.message };
  }
  const order = [];
  const slow = client.callTool({ name: "slow", arguments: {} }).then((r) => (order.push("slow"), r));
  // With FAST_ANSWERED set, the quick call's answer leaves that file, which the slow script
  // waits for: the slow one then ends last however late a busy machine runs either.
  const fast = client.callTool({ name: "echo", arguments: { word: "quick" } }).then((r) => {
    order.push("fast");
    if (process.env.FAST_ANSWERED) fs.writeFileSync(process.env.FAST_ANSWERED, "");
    return r;
  });
  await Promise.all([slow, fast]);
  out.order = order;
  await client.close();
  out.stderr = stderr;
  return out;
}

function raw() {
  return new Promise((resolve) => {
    const child = spawn(server, ["--scripts-plugin"], { env: process.env, stdio: ["pipe", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    let signalled = false;
    child.stderr.on("data", (chunk) => (stderr += chunk));
    child.stdout.on("data", (chunk) => (stdout += chunk));
    if (ending.startsWith("signal:")) {
      const poll = setInterval(() => {
        if (!signalled && fs.existsSync(ending.slice(7))) {
          signalled = true;
          clearInterval(poll);
          child.kill("SIGTERM");
        }
      }, 20);
    }
    child.on("close", (code, signal) =>
      resolve({ lines: stdout.split("\n").filter((l) => l.length > 0), code, signal, stderr }));
    child.stdin.write(fs.readFileSync(linesFile));
    if (ending === "eof") child.stdin.end();
  });
}

const timer = setTimeout(() => {
  process.stdout.write(JSON.stringify({ timedOut: true }) + "\n");
  process.exit(2);
}, 60000);

(mode === "sdk" ? sdk() : raw())
  .then((out) => {
    clearTimeout(timer);
    process.stdout.write(JSON.stringify(out) + "\n");
    process.exit(0);
  })
  .catch((error) => {
    clearTimeout(timer);
    process.stdout.write(JSON.stringify({ failed: String(error && error.stack || error) }) + "\n");
    process.exit(1);
  });
