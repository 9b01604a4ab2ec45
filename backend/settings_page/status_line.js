// What really happened, said at the top and in the footer: the music
// server's last check, the AI's last call or check, whether AI is on.
import { $, setText } from './dom.js';
import { aiStatus, aiStatusLine, musicStatus } from './state.js';

const musicLine = $('musicState');
const aiLine = $('aiState');
const footer = $('status');

function show(el, { good, text }) {
  setText(el, text);
  el.classList.toggle('good', good === true);
  el.classList.toggle('bad', good === false);
}

export function render(state) {
  show(musicLine, musicStatus(state));
  show(aiLine, aiStatus(state));
  setText(footer, aiStatusLine(state));
}
