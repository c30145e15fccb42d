// The Silero voice-activity model run frame by frame through ONNX Runtime's
// own Node.js binding (onnxruntime-node), with the same context handling as
// the program: 64 samples of the previous frame before each 512-sample frame,
// the recurrent state carried from `stateN`, one intra-op thread.
//
//   node bench/vad_node.js ORT_NODE_PACKAGE_DIR MODEL.onnx AUDIO.wav
//
// Prints the frame count, frames per second and the mean score.
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [pkg, modelPath, wavPath] = process.argv.slice(2);
  const ort = require(path.resolve(pkg));
  const wav = fs.readFileSync(wavPath);
  let pos = 12, pcm = null;
  while (pos + 8 <= wav.length) {
    const id = wav.toString('ascii', pos, pos + 4), size = wav.readUInt32LE(pos + 4);
    if (id === 'data') { pcm = new Int16Array(wav.buffer, wav.byteOffset + pos + 8, Math.floor(Math.min(size, wav.length - pos - 8) / 2)); break; }
    pos += 8 + size + (size & 1);
  }
  if (!pcm) throw new Error('no data chunk');

  const session = await ort.InferenceSession.create(modelPath, {
    intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'all',
  });
  const frames = Math.floor(pcm.length / 512);
  const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), [1]);
  let state = new ort.Tensor('float32', new Float32Array(256), [2, 1, 128]);
  const context = new Float32Array(64);
  let sum = 0;
  const t0 = process.hrtime.bigint();
  for (let k = 0; k < frames; k++) {
    const input = new Float32Array(576);
    input.set(context, 0);
    for (let i = 0; i < 512; i++) input[64 + i] = pcm[k * 512 + i] / 32767;
    const out = await session.run({ input: new ort.Tensor('float32', input, [1, 576]), state, sr });
    state = out.stateN;
    context.set(input.subarray(512, 576));
    sum += out.output.data[0];
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(`node onnxruntime-node: ${frames} frames in ${seconds.toFixed(3)} s = ${(frames / seconds).toFixed(0)} frames/s, mean score ${(sum / frames).toFixed(6)}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
