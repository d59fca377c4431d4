// Runs ONNX models in onnxruntime (single thread) over whole-sequence inputs.
// Usage: node run.js REQUEST.json
// REQUEST: {"model": path, "inputs": [{"name", "dims", "file"}], "outputs": [names], "outDir": dir, "repeat": n}
//       or {"batch": [REQUEST, ...]} to run many models in one process.
// Input files hold little-endian float32 data; each output is written to outDir/NAME.f32, and one JSON
// line per request, {"outputs": [{"name", "dims", "file"}], "msPerRun": t, "msRuns": [t, ...],
// "cpuMsRuns": [the process's CPU time in each run]} or {"error": text}, goes to standard output.
// A single request that fails ends the process with status 1.
'use strict';
const fs = require('fs');
const path = require('path');
const ort = require('onnxruntime-node');

async function run(req) {
  const session = await ort.InferenceSession.create(req.model, {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const feeds = {};
  for (const inp of req.inputs) {
    const buf = fs.readFileSync(inp.file);
    const data = new Float32Array(buf.buffer, buf.byteOffset, buf.byteLength / 4);
    feeds[inp.name] = new ort.Tensor('float32', Float32Array.from(data), inp.dims);
  }
  let results = await session.run(feeds, req.outputs);
  const repeat = req.repeat || 0;
  const msRuns = [], cpuMsRuns = [];
  for (let k = 0; k < repeat; ++k) {
    const t0 = process.hrtime.bigint(), c0 = process.cpuUsage();
    results = await session.run(feeds, req.outputs);
    const c = process.cpuUsage(c0);
    msRuns.push(Number(process.hrtime.bigint() - t0) / 1e6);
    cpuMsRuns.push((c.user + c.system) / 1e3);
  }
  const msPerRun = repeat > 0 ? msRuns.reduce((a, b) => a + b, 0) / repeat : 0;
  const outputs = [];
  for (const name of req.outputs) {
    const t = results[name];
    const file = path.join(req.outDir, name + '.f32');
    fs.writeFileSync(file, Buffer.from(t.data.buffer, t.data.byteOffset, t.data.byteLength));
    outputs.push({name, dims: t.dims.map(Number), file});
  }
  return {outputs, msPerRun, msRuns, cpuMsRuns};
}

async function main() {
  const req = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  if (!req.batch) {
    process.stdout.write(JSON.stringify(await run(req)) + '\n');
    return;
  }
  for (const one of req.batch) {
    let line;
    try {
      line = await run(one);
    } catch (e) {
      line = {error: String(e && e.message || e)};
    }
    process.stdout.write(JSON.stringify(line) + '\n');
  }
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
