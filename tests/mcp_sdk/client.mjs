// Connects the official MCP client to `tarnwick mcp` over stdio, lists the
// tools and calls one tool of each family.
//
//   node client.mjs TARNWICK CAPTURE
//
// Exits 0 when every check passes, 77 when the SDK is not installed (the
// test is then skipped), 1 otherwise.
import { mkdtempSync, copyFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (e) {
  console.log("MCP SDK not installed: " + e.message);
  process.exit(77);
}

const [tarnwick, capture] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), "tarnwick-mcp-"));
copyFileSync(capture, join(work, "a.pcapng"));
writeFileSync(join(work, "policy.yaml"), "vlan:\n  native: 5\n");
let failures = 0;
const check = (ok, what) => {
  if (!ok) failures++;
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
};

const transport = new StdioClientTransport({
  command: tarnwick,
  args: ["--no-log", "mcp"],
  cwd: work,
  env: { ...process.env, HOME: work, XDG_CONFIG_HOME: join(work, "config"), XDG_STATE_HOME: join(work, "state") },
  stderr: "inherit",
});
const client = new Client({ name: "tarnwick-test", version: "1.0.0" });
try {
  await client.connect(transport);
  check(client.getServerVersion()?.name === "tarnwick", "initialize names the server");
  await client.ping();
  check(true, "ping");

  const { tools } = await client.listTools();
  check(tools.length === 19, `tools/list gives 19 tools (got ${tools.length})`);
  check(tools[0].name === "capture_summary" && tools[18].name === "check_policy", "tools in catalogue order");
  check(tools.find((t) => t.name === "find_packets")?.annotations?.readOnlyHint === false, "find_packets is active");

  const text = (r) => r.content?.[0]?.text ?? "";
  const call = (name, args = {}) => client.callTool({ name, arguments: args });

  const summary = await call("capture_summary", { file: "a.pcapng" });
  const doc = JSON.parse(text(summary));
  check(!summary.isError && doc.detail === "summary" && doc.summary.packets > 0, "capture_summary");

  const findings = JSON.parse(text(await call("capture_findings", { file: "a.pcapng" })));
  check(findings.redacted === true && Array.isArray(findings.findings ?? []), "capture_findings, redacted");

  const crypto = JSON.parse(text(await call("capture_crypto", { file: "a.pcapng" })));
  check((crypto.findings ?? []).every((f) => f.module === "crypto"), "capture_crypto keeps crypto findings only");

  const cmp = JSON.parse(text(await call("capture_compare", { file: "a.pcapng", other: "a.pcapng" })));
  check(cmp.modules_run?.[0] === "compare" && (cmp.findings ?? []).length === 0, "capture_compare of a file with itself");

  const found = await call("find_packets", { file: "a.pcapng", packet: 3 });
  const recs = JSON.parse(text(found));
  check(!found.isError && recs.length === 1 && recs[0].number === 3, "find_packets by number");

  const outside = await call("capture_summary", { file: "/etc/passwd" });
  check(outside.isError === true && text(outside) === "path is outside the allowed folders", "paths are confined");

  const mac = JSON.parse(text(await call("mac_vendor_lookup", { mac: "01:00:5e:00:00:01" })));
  check(mac.kind === "multicast", "mac_vendor_lookup");

  check(text(await call("rules_status")).startsWith("Rules last updated: "), "rules_status");
  check(JSON.parse(text(await call("list_modules"))).length === 39, "list_modules");
  check(JSON.parse(text(await call("check_policy", { policy: "policy.yaml" }))).native_vlan === 5, "check_policy");
  check(text(await call("capture_scans")) === "capture_scans is not in this build", "tools not in this build");

  const unknown = await call("no_such_tool");
  check(unknown.isError === true && text(unknown) === "unknown tool", "unknown tool is a tool error");
} catch (e) {
  check(false, "client session: " + e.message);
} finally {
  await client.close().catch(() => {});
  rmSync(work, { recursive: true, force: true });
}
console.log(failures === 0 ? "all MCP client checks passed" : `${failures} MCP client checks failed`);
process.exit(failures === 0 ? 0 : 1);
