// Runs a TensorFlow.js graph model with the library's pure JavaScript CPU
// back end: the reference the converted networks are checked against.
//
//   node tfjs_run.js REQUEST.json
//
// REQUEST: {
//   "tfjs": folder holding node_modules/@tensorflow/tfjs,
//   "model": path of the model JSON (weight shards beside it),
//   "outputs": ["Identity_1:0", ...],
//   "frames": [ { "INPUT": {"shape": [...], "file": "raw float32", "dtype": "float32"} } ],
//   "feedback": { "INPUT": "OUTPUT" }   // from the second frame on, INPUT is the
//                                      // previous frame's OUTPUT
//   "out_prefix": path prefix; frame f, output k goes to PREFIX_f_k.bin
// }
'use strict';
const fs = require('fs');
const path = require('path');

const request = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const tf = require(path.join(request.tfjs, 'node_modules', '@tensorflow', 'tfjs'));

function readTensor(d) {
  const buf = fs.readFileSync(d.file);
  const ab = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength);
  const data = d.dtype === 'int32' ? new Int32Array(ab) : new Float32Array(ab);
  return tf.tensor(data, d.shape, d.dtype || 'float32');
}

async function main() {
  await tf.setBackend('cpu');
  const doc = JSON.parse(fs.readFileSync(request.model, 'utf8'));
  const folder = path.dirname(request.model);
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
  let previous = null;
  for (let f = 0; f < request.frames.length; ++f) {
    const feeds = {};
    for (const [name, d] of Object.entries(request.frames[f])) feeds[name] = readTensor(d);
    if (previous && request.feedback) {
      for (const [input, output] of Object.entries(request.feedback)) {
        feeds[input] = previous[request.outputs.indexOf(output)];
      }
    }
    let outs = await model.executeAsync(feeds, request.outputs);
    if (!Array.isArray(outs)) outs = [outs];
    for (let k = 0; k < outs.length; ++k) {
      const data = await outs[k].data();
      fs.writeFileSync(`${request.out_prefix}_${f}_${k}.bin`, Buffer.from(new Float32Array(data).buffer));
      fs.writeFileSync(`${request.out_prefix}_${f}_${k}.json`, JSON.stringify(outs[k].shape));
    }
    previous = outs;
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
