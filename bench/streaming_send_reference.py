#!/usr/bin/python3
"""Reference sender for bench/streaming_send: the same frames as the program's
streaming clients, built before timing starts, sent with python3-websockets.

    streaming_send_reference.py gradium|speechmatics URL AUDIO [CA_FILE HOST PORT]

AUDIO is the 24 kHz PCM (gradium) or the prepared WAV (speechmatics). Prints
the send phase in milliseconds: from the first audio frame until the sink
acknowledges the end message.
"""
import asyncio
import base64
import json
import ssl
import sys
import time

import websockets


def frames(kind, audio):
    if kind == "gradium":
        out = [json.dumps({"audio": base64.b64encode(audio[i:i + 3840]).decode(), "type": "audio"},
                          separators=(",", ":"), sort_keys=True) for i in range(0, len(audio), 3840)]
        return (json.dumps({"input_format": "pcm", "model_name": "default", "type": "setup"}, separators=(",", ":")),
                out, '{"type":"end_of_stream"}')
    out = [audio[i:i + 16384] for i in range(0, len(audio), 16384)]
    return ('{"message":"StartRecognition"}', out, json.dumps({"last_seq_no": len(out), "message": "EndOfStream"},
                                                                 separators=(",", ":")))


async def main():
    kind, url, path = sys.argv[1:4]
    start, audio_frames, end = frames(kind, open(path, "rb").read())
    kwargs = {"max_size": None, "compression": None}
    if len(sys.argv) > 4:
        ctx = ssl.create_default_context(cafile=sys.argv[4])
        kwargs.update(ssl=ctx, host="127.0.0.1", port=int(sys.argv[6]), server_hostname=sys.argv[5])
    async with websockets.connect(url, **kwargs) as ws:
        await ws.send(start)
        await ws.recv()  # the start acknowledgement
        t0 = time.perf_counter()
        for f in audio_frames:
            await ws.send(f)
        await ws.send(end)
        while True:
            answer = await ws.recv()
            if isinstance(answer, str) and ("end_of_stream" in answer or "EndOfTranscript" in answer):
                break
        t1 = time.perf_counter()
    print(f"{(t1 - t0) * 1000:.1f}")


asyncio.run(main())
