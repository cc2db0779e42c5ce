// A WebSocket client we did not write (the npm package ws) on one channel:
// alternating update and JSON requests, every reply checked.
//
// usage: node ws_client.js PORT COUNT
// prints "ok COUNT" when every reply was right, else the first fault.
const WebSocket = require('ws');

const port = Number(process.argv[2]);
const count = Number(process.argv[3]);
const ws = new WebSocket(`ws://127.0.0.1:${port}/websocket`, { perMessageDeflate: false });
let i = 0;

function next() {
  if (i === count) {
    console.log(`ok ${count}`);
    ws.close(1000);
    return;
  }
  if (i % 2 === 0) ws.send('/update-1/64/');
  else ws.send(`/json-1/{"102":{"new_value":"${i}"}}`);
}

function fail(text) {
  console.log(text);
  ws.terminate();
}

ws.on('open', next);
ws.on('error', (e) => fail(`error: ${e.message}`));
ws.on('message', (data, isBinary) => {
  if (i % 2 === 0) {
    if (!isBinary) return fail(`update ${i}: a text reply`);
    const words = [];
    for (let k = 2; k + 1 < data.length; k += 2) words.push(data.readUInt16LE(k));
    if (data[0] !== 0 || data[1] !== 0 || words.slice(0, 6).join() !== '13,1,0,100,0,7' || words[words.length - 1] !== 9999) {
      return fail(`update ${i}: ${data.toString('hex')}`);
    }
  } else {
    if (isBinary) return fail(`json ${i}: a binary reply`);
    const value = JSON.parse(data.toString('utf8'))['102'].value;
    if (value !== String(i)) return fail(`json ${i}: ${data}`);
  }
  i += 1;
  next();
});
