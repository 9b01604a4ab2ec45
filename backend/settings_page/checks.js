// One connection check as the page runs it: the seconds waited and a 停止
// beside its button while it runs, then the service's verdict or the reason
// there is none. Stopping ends the request, and with it the service's own
// request upstream.
import { CHECK_TIMEOUT_MS, Failure, failureText, postJson } from './requests.js';
import { errorOf, sentence, text } from './rules.js';
import { noteVerdict } from './state.js';
import * as T from './texts.js';

// The service's message already names what it found and the time taken, so
// it is shown as it came.
export const replyMessage = (data) => sentence(text(data.message)) || (data.ok ? T.CHECK_OK : T.CHECK_NOT_OK);

// Sends the check of `part` ("music" or "ai") and shows its outcome;
// `onReply(state, data)` takes a 200 reply's data and returns the line to
// show. limitS: how long the page waits (the usual 20 s when not given).
// `page.stops[part]` ends it while it runs. Resolves when it has ended.
export async function runCheck(page, { part, button, url, body, onReply, limitS }) {
  const waiting = (message) => ({ good: null, message });
  const stop = new AbortController();
  const started = Date.now();
  const sent = { ...page.state.form };
  page.stops[part] = () => stop.abort();
  page.update((s) => {
    s[part].checking = true;
    s[part].result = waiting(T.CHECKING);
  });
  const ticker = setInterval(() => page.update((s) => {
    s[part].result = waiting(T.CHECKING_FOR(Math.floor((Date.now() - started) / 1000)));
  }), 1000);
  let result;
  // The service's verdict in its own words, kept with the settings it judged.
  let verdict = null;
  try {
    const { res, data } = await postJson(url, body, limitS ? limitS * 1000 : CHECK_TIMEOUT_MS, stop.signal);
    if (!res.ok) throw new Failure('message', sentence(errorOf(data)) || T.CHECK_FAILED_HTTP(res.status));
    if (!data || typeof data.ok !== 'boolean') throw new Failure('message', T.CHECK_BAD_REPLY);
    page.update((s) => {
      result = { good: data.ok, message: onReply(s, data) };
    });
    verdict = { good: data.ok, message: replyMessage(data) };
  } catch (e) {
    const stopped = e instanceof Failure && e.kind === 'stopped';
    result = {
      good: stopped ? null : false,
      message: stopped ? T.CHECK_STOPPED
        : failureText(e, T.CHECK_FAILED, limitS ? T.CHECK_AI_TIMED_OUT(limitS) : T.CHECK_TIMED_OUT),
    };
  } finally {
    clearInterval(ticker);
    delete page.stops[part];
    page.update((s) => {
      s[part].checking = false;
      s[part].result = result;
      if (verdict) noteVerdict(s, part, verdict, sent);
    });
    if (document.activeElement === document.body) button.focus();
  }
}
