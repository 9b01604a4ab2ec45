// One connection check as the page runs it: the wait shown in the section's
// result line, the service's verdict or the reason there is none.
import { CHECK_TIMEOUT_MS, Failure, failureText, postJson } from './requests.js';
import { errorOf, sentence, text } from './rules.js';
import * as T from './texts.js';

// The service's message already names what it found and the time taken, so
// it is shown as it came.
export const replyMessage = (data) => sentence(text(data.message)) || (data.ok ? T.CHECK_OK : T.CHECK_NOT_OK);

// Sends the check of `part` ("music" or "ai") and shows its outcome;
// `onReply(state, data)` takes a 200 reply's data and returns the line to
// show. limitS: how long the page waits (the usual 20 s when not given);
// with it, the seconds passed are shown while the check runs.
export async function runCheck(page, { part, button, url, body, onReply, limitS }) {
  const waiting = (message) => ({ good: null, message });
  page.update((s) => {
    s[part].checking = true;
    s[part].result = waiting(T.CHECKING);
  });
  const started = Date.now();
  const ticker = limitS
    ? setInterval(() => page.update((s) => {
      s[part].result = waiting(T.CHECKING_FOR(Math.floor((Date.now() - started) / 1000)));
    }), 1000)
    : null;
  let result;
  try {
    const { res, data } = await postJson(url, body, limitS ? limitS * 1000 : CHECK_TIMEOUT_MS);
    if (ticker) clearInterval(ticker);
    if (!res.ok) throw new Failure('message', sentence(errorOf(data)) || T.CHECK_FAILED_HTTP(res.status));
    if (!data || typeof data.ok !== 'boolean') throw new Failure('message', T.CHECK_BAD_REPLY);
    page.update((s) => {
      result = { good: data.ok, message: onReply(s, data) };
    });
  } catch (e) {
    const network = e instanceof Failure && e.kind === 'network';
    result = {
      good: false,
      message: network ? T.CHECK_NETWORK_FAILED
        : failureText(e, T.CHECK_FAILED, limitS ? T.CHECK_AI_TIMED_OUT(limitS) : T.CHECK_TIMED_OUT),
    };
  } finally {
    if (ticker) clearInterval(ticker);
    page.update((s) => {
      s[part].checking = false;
      s[part].result = result;
    });
    if (document.activeElement === document.body) button.focus();
  }
}
