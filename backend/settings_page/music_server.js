// The music server's section: address, account, the hint of what the player
// does with them, and the connection check.
import { addressField } from './address_field.js';
import { runCheck, replyMessage } from './checks.js';
import { $, describeField, setText, showLine, showResult, showValue } from './dom.js';
import { TEST_MUSIC_SERVER_API } from './requests.js';
import { isLoopbackAddress, musicServerHint, text, trim } from './rules.js';
import { clearMusicCheck } from './state.js';
import * as T from './texts.js';

const group = $('navGroup');
const serverUrl = addressField('serverUrl', 'music');
const username = $('username');
const password = $('password');
const passwordToggle = $('passwordToggle');
const hint = $('navHint');
const testButton = $('testNavidrome');
const stopButton = $('stopNavidrome');
const result = $('navidromeResult');
const suggestion = $('serverSuggestion');
const suggestionText = $('serverSuggestionText');
const suggestedUrl = $('suggestedServerUrl');
const useSuggestion = $('useServerSuggestion');
const loopback = $('serverUrlLoopback');

export const checkButton = testButton;
export const address = serverUrl;

export function render(state) {
  const { form, music, saving } = state;
  group.disabled = !state.load.loaded;
  showValue(serverUrl.input, form.serverUrl);
  showValue(username, form.username);
  showValue(password, form.password);
  for (const input of [serverUrl.input, username, password]) input.readOnly = saving;
  password.type = state.reveal.password ? 'text' : 'password';
  setText(passwordToggle, state.reveal.password ? T.HIDE : T.SHOW);
  passwordToggle.setAttribute('aria-label', (state.reveal.password ? T.HIDE : T.SHOW) + T.PASSWORD_NAME);
  setText(hint, musicServerHint(form));
  serverUrl.render(state);
  // Said at the field as the owner types: an address only the server
  // itself reaches.
  showLine(loopback, state.music.problem === null && isLoopbackAddress(form.serverUrl) ? T.SERVER_LOOPBACK : '');
  testButton.disabled = music.checking;
  stopButton.hidden = !music.checking;
  stopButton.disabled = !music.checking;
  showResult(result, music.result);
  setText(suggestionText, music.suggestion ? music.suggestion.lead : '');
  setText(suggestedUrl, music.suggestion ? music.suggestion.address : '');
  suggestion.hidden = !music.suggestion;
  useSuggestion.disabled = saving;
  describeField(serverUrl.input, {
    errors: ['serverUrlError'], hints: ['serverUrlLoopback', 'navHint'],
  });
}

// Checks the music server as the form has it; resolves when it has ended.
export async function check(page) {
  let fine = false;
  page.update((s) => {
    clearMusicCheck(s);
    fine = serverUrl.check(s);
    if (fine && trim(s.form.serverUrl) === '') s.music.result = { good: false, message: T.CHECK_NEEDS_ADDRESS };
  });
  if (!fine) {
    serverUrl.input.focus();
    return;
  }
  const { form } = page.state;
  if (trim(form.serverUrl) === '') return;
  await runCheck(page, {
    part: 'music',
    button: testButton,
    url: TEST_MUSIC_SERVER_API,
    body: { serverUrl: trim(form.serverUrl), username: trim(form.username), password: form.password },
    onReply: (s, data) => {
      const suggested = trim(text(data.suggestedServerUrl));
      if (suggested !== '' && suggested !== trim(s.form.serverUrl)) {
        s.music.suggestion = { lead: T.SERVER_SUGGESTED, address: suggested };
      }
      return replyMessage(data);
    },
  });
}

export function bind(page) {
  serverUrl.bind(page);
  passwordToggle.addEventListener('click', () => page.update((s) => {
    s.reveal.password = !s.reveal.password;
  }));
  testButton.addEventListener('click', () => check(page));
  stopButton.addEventListener('click', () => {
    if (page.stops.music) page.stops.music();
  });
  useSuggestion.addEventListener('click', () => {
    const { suggestion: shown } = page.state.music;
    if (!shown) return;
    page.edited('serverUrl', shown.address, { keepCheck: true });
    serverUrl.input.focus();
  });
}
