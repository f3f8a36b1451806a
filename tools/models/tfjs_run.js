// Runs a TensorFlow.js graph model in the library itself: the reference the
// converted networks are checked against.
//
//   node tfjs_run.js REQUEST.json     one request
//   node tfjs_run.js --serve          one request per line of JSON on stdin;
//                                     after each, one line on stdout:
//                                     {"done": true, "backend": "wasm"} or
//                                     {"error": "..."}
//
// REQUEST: {
//   "tfjs": folder holding node_modules/@tensorflow/tfjs,
//   "backend": "cpu" (the default, pure JavaScript) or "wasm" (the library's
//              WebAssembly back end, loaded from that folder),
//   "model": path of the model JSON (weight shards beside it),
//   "outputs": ["Identity_1:0", ...],
//   "frames": [ { "INPUT": {"shape": [...], "file": "raw float32", "dtype": "float32"} } ],
//   "feedback": { "INPUT": "OUTPUT" }   // from the second frame on, INPUT is the
//                                      // previous frame's OUTPUT
//   "out_prefix": path prefix; frame f, output k goes to PREFIX_f_k.bin
// }
//
// A serving process keeps the library and every model it has loaded, so a
// test pays for them once.
'use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const serving = process.argv[2] === '--serve';
// The library greets node users on stdout, which carries the replies.
if (serving) console.log = console.error;

let tf = null;
let tfjsFolder = null;
let wasmLoaded = false;
const models = new Map();     // back end + model path -> loaded graph model

function library(folder) {
  if (tf && folder !== tfjsFolder) throw new Error('one process serves one tfjs folder, not ' + folder);
  if (!tf) {
    tf = require(path.join(folder, 'node_modules', '@tensorflow', 'tfjs'));
    tfjsFolder = folder;
  }
  return tf;
}

async function useBackend(folder, name) {
  library(folder);
  if (name === 'wasm') {
    if (!wasmLoaded) {
      const wasm = require(path.join(folder, 'node_modules', '@tensorflow', 'tfjs-backend-wasm'));
      // The .wasm binaries of the installed package, never fetched.
      wasm.setWasmPaths(path.join(folder, 'node_modules', '@tensorflow', 'tfjs-backend-wasm', 'dist') + path.sep);
      wasmLoaded = true;
    }
  } else if (name !== 'cpu') {
    throw new Error('unknown back end ' + name);
  }
  if (tf.getBackend() !== name) {
    if (!(await tf.setBackend(name))) throw new Error('the ' + name + ' back end cannot start here');
  }
  await tf.ready();
}

function readTensor(d) {
  const buf = fs.readFileSync(d.file);
  const ab = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength);
  const data = d.dtype === 'int32' ? new Int32Array(ab) : new Float32Array(ab);
  return tf.tensor(data, d.shape, d.dtype || 'float32');
}

async function loadModel(backend, file) {
  const key = backend + '\n' + file;
  if (models.has(key)) return models.get(key);
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  const folder = path.dirname(file);
  const weightEntries = [];
  const parts = [];
  for (const group of doc.weightsManifest) {
    for (const p of group.paths) parts.push(fs.readFileSync(path.join(folder, p)));
    weightEntries.push(...group.weights);
  }
  const all = Buffer.concat(parts);
  const weightData = all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength);
  const model = await tf.loadGraphModel(
      tf.io.fromMemory({modelTopology: doc.modelTopology, weightSpecs: weightEntries, weightData}));
  models.set(key, model);
  return model;
}

async function run(request) {
  const backend = request.backend || 'cpu';
  await useBackend(request.tfjs, backend);
  const model = await loadModel(backend, request.model);
  const made = [];  // every tensor of this request, freed at its end
  try {
    let previous = null;
    for (let f = 0; f < request.frames.length; ++f) {
      const feeds = {};
      for (const [name, d] of Object.entries(request.frames[f])) {
        feeds[name] = readTensor(d);
        made.push(feeds[name]);
      }
      if (previous && request.feedback) {
        for (const [input, output] of Object.entries(request.feedback)) {
          feeds[input] = previous[request.outputs.indexOf(output)];
        }
      }
      let outs = await model.executeAsync(feeds, request.outputs);
      if (!Array.isArray(outs)) outs = [outs];
      made.push(...outs);
      for (let k = 0; k < outs.length; ++k) {
        const data = await outs[k].data();
        fs.writeFileSync(`${request.out_prefix}_${f}_${k}.bin`, Buffer.from(new Float32Array(data).buffer));
        fs.writeFileSync(`${request.out_prefix}_${f}_${k}.json`, JSON.stringify(outs[k].shape));
      }
      previous = outs;
    }
  } finally {
    for (const t of made) {
      if (!t.isDisposed) t.dispose();
    }
  }
}

function message(e) {
  return e && e.stack ? e.stack : String(e);
}

async function serve() {
  const lines = readline.createInterface({input: process.stdin, crlfDelay: Infinity});
  for await (const line of lines) {
    if (!line.trim()) continue;
    let reply;
    try {
      await run(JSON.parse(line));
      reply = {done: true, backend: tf.getBackend()};
    } catch (e) {
      reply = {error: message(e)};
    }
    process.stdout.write(JSON.stringify(reply) + '\n');
  }
}

(serving ? serve() : run(JSON.parse(fs.readFileSync(process.argv[2], 'utf8')))).catch((e) => {
  console.error(message(e));
  process.exit(1);
});
