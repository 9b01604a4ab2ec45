// Every text the settings page shows of its own; the service's messages are
// shown as they come.

// One wording wherever the page cannot reach this service; a check says it
// too, lest it read as the music server or the provider being down.
export const NETWORK_FAILED = '连不上 Melvo 服务：它可能已停止或正在重启，请检查网络后重试。';
export const SIGNED_OUT = '登录已失效，请重新登录设置页面。';
export const LOAD_FAILED = '读取配置失败。';
export const LOAD_FAILED_HTTP = (n) => `读取配置失败：HTTP ${n}。`;
export const LOAD_TIMED_OUT = '读取配置超时：服务 15 秒没有回应，请稍后重试。';
export const SAVE_FAILED = '保存失败。';
export const SAVE_FAILED_HTTP = (n) => `保存失败：HTTP ${n}。`;
export const SAVE_TIMED_OUT = '保存超时：服务 15 秒没有回应，不确定是否已经保存。填写的内容都还在，可以再保存一次。';
export const SAVE_LABEL = '保存';
export const SAVING_LABEL = '保存中…';

export const STATUS_PREFIX = 'AI 电台当前状态：';
export const STATUS_ON = '已启用';
export const STATUS_OFF = '未启用';
export const STATUS_PENDING = '（保存后生效）';
export const STATUS_LAST_FAILED = (why) => `，但最近一次调用失败：${why}`;

// The status line at the top: what really happened.
export const MUSIC_STATUS_NONE = '音乐服务器：还没有测试过。';
export const MUSIC_STATUS_OK = (time) => `音乐服务器：${time} 测试通过，能连上，已登录。`;
export const MUSIC_STATUS_REACHED = (time) => `音乐服务器：${time} 测试通过，能连上（没有填账号，没有检查登录）。`;
export const MUSIC_STATUS_BAD = (time, why) => `音乐服务器：${time} 测试没有通过：${why}`;
export const AI_STATUS_NONE = 'AI：没有调用过。';
export const AI_STATUS_OK = (time, what) => `AI：${time} ${what}成功。`;
export const AI_STATUS_BAD = (time, what, why) => `AI：${time} ${what}失败：${why}`;
export const AI_STATUS_BROKEN_FILE = 'AI：现在用不了，配置文件有错（见上方）。';

// A save of settings whose last check failed, and the save that tests.
export const CHECK_WARNING = (why) => `上次测试没有通过：${why}仍要保存吗？`;
export const READ_ONLY_WARNING =
  '当前拿不到应用文稿目录的写权限，不能在这里保存。请在微服里确认已授予 Melvo 的「私有文稿」权限，' +
  '或者用页面下方的「复制为 JSON」自己放文件。';

export const MISSING_PREFIX = 'AI 电台开着，还缺：';
export const MISSING_SEPARATOR = '、';
export const MISSING_SUFFIX = '。其他设置已照常保存，补上之前 AI 不会真的启用。';
export const MISSING_API_URL = 'API 地址';
export const MISSING_API_KEY = 'API Key';
export const MISSING_MODEL = '模型 ID';

export const SAVED_SERVER_CHANGED =
  '已保存。Navidrome 地址变了，回到播放器后整页刷新（PWA 请退出重开）' + '就会切到新服务器，当前播放队列会被清空。';
export const SAVED_AI_ON = '已保存。AI 电台已启用，回到播放器下次开电台时生效。';
export const SAVED = '已保存。回到播放器刷新页面即生效。';

export const NAV_HINT_NO_ADDRESS = '地址留空：打开 Melvo 时需要自己填地址、用户名和密码。';
export const NAV_HINT_COMPLETE = '三项齐全：打开 Melvo 会自动登录，不再显示登录页。';
export const NAV_HINT_ADDRESS_ONLY = '只填了地址：登录页会锁定这个地址，只问你用户名和密码。';
export const NAV_HINT_TAIL = '地址要填浏览器能直接访问的，密码填了会下发到浏览器。';

export const EXAMPLE = '例如 ';
// The whole example is too long for the field on a phone; the placeholder
// gives its end and the hint below the field the whole of it.
export const OPENAI_PLACEHOLDER = 'https://…/v1/chat/completions';
export const ANTHROPIC_PLACEHOLDER = 'https://…/v1/messages';
export const API_URL_HINT = (example) => `填完整的接口地址，例如 ${example}`;
export const OPENAI_ENDPOINT = 'https://api.openai.com/v1/chat/completions';
export const ANTHROPIC_ENDPOINT = 'https://api.anthropic.com/v1/messages';
export const OPENAI_MODEL = 'gpt-4o-mini';
export const ANTHROPIC_MODEL = 'claude-sonnet-4-5';
export const KEY_MOVED = 'API 地址换到了另一台服务器：已保存的 Key 不会发过去，请重新填写 API Key。';
// The start of the service's refusal to save a key left behind.
export const KEY_NEEDS_RETYPING = 'API 地址换了，请重新填写 API Key';
export const KEY_RETYPE = '请重新填写 API Key：API 地址换到了另一台服务器，已保存的 Key 只会发往原来的服务器。';
// The same at an address on this machine or the home network, whose model may need no key.
export const KEY_RETYPE_LOCAL =
  '请重新填写 API Key：已保存的 Key 只会发往原来的服务器。这里的模型不需要 Key 的话，点「清除已保存的 Key」再保存。';
export const KEY_WILL_CLEAR = '保存后会删除已保存的 API Key。';
export const KEY_WILL_CLEAR_AI_ON = '保存后会删除已保存的 API Key。AI 电台开着，填上新的 Key 之前 AI 不会真的启用。';
export const KEY_KEPT_AI_OFF = '已保存过一个 API Key，AI 关着时用不到它。';
export const CLEAR_KEY = '清除已保存的 Key';
export const KEEP_KEY = '撤销清除';

// A save over a file that cannot be used, and over one changed since the load.
export const REPLACE_CONFIRM = (name) =>
  `原配置文件现在无法使用（原因见上方）。保存会先把它另存为「${name}.broken-…」（同一个文件夹里，文件名带日期时间），` +
  '再按这个表单写入新的配置。';
export const STALE_DEFAULT = '配置文件在你打开这个页面之后被改过，这次没有保存。';
export const STALE_CHOICES =
  '「重新读取」会显示文件现在的内容，这个页面上还没保存的修改会丢掉；「覆盖」会用这个页面的内容替换文件里的改动。';

// A place the service cannot write to: the form as a file to put there by hand.
export const COPIED =
  '已复制。把它保存为上面这个文件即可。API Key 只有你在这里填的；已保存的 Key 页面拿不到，需要的话自己补上。';
export const COPY_REFUSED = '浏览器不让这个页面写剪贴板，请在下面的框里全选后自己复制。API Key 只有你在这里填的。';

export const SHOW = '显示';
export const HIDE = '隐藏';

// Address checks in the page; the service checks again on save.
export const ADDRESS_CONTROL = '地址里有看不见的控制字符，请删掉后重新输入。';
export const ADDRESS_WIDE = (c) =>
  c === '\u3000' ? '地址中间有全角空格，请删掉。' : `地址里有全角字符「${c}」，请切换到英文输入法后重新输入。`;
export const ADDRESS_NO_SCHEME = '地址缺少开头的 http:// 或 https://。';
export const ADDRESS_BAD_SLASHES = '地址开头要写成 http:// 或 https://（冒号后面两个斜杠）。';
export const ADDRESS_SCHEME = (s) => `只支持 http:// 或 https:// 开头的地址，不支持「${s}://」。`;
export const ADDRESS_USER_INFO = '地址里不要带账号密码（@ 和它前面的部分）。';
export const ADDRESS_NO_HOST = '地址里缺少服务器的 IP 地址或域名。';
export const ADDRESS_HOST_SPACE = '服务器名里有空格，请删掉。';
export const ADDRESS_HOST_NON_ASCII = '服务器名里有中文等非英文字符，服务不认这种写法。请改用服务器的 IP 地址';
export const ADDRESS_HOST_ASCII = (ascii) => `，或者把服务器名写成「${ascii}」。`;
export const ADDRESS_HOST_CHAR = (c) => `服务器名里不能有「${c}」。`;
export const ADDRESS_IPV6 = 'IPv6 地址的写法不对，应写成 [2001:db8::1] 这样。';
export const ADDRESS_PORT_SPACE = '端口里有空格，端口只能是数字。';
export const ADDRESS_PORT_DIGITS = '端口只能是数字。';
export const ADDRESS_PORT_RANGE = '端口不能大于 65535。';

export const CHECKING = '正在测试…';
export const CHECKING_FOR = (n) => `正在测试…已等待 ${n} 秒`;
export const CHECK_AI_TIMED_OUT = (n) => `测试超时：${n} 秒内没有结果，已停止等待。`;
export const CHECK_FAILED = '测试失败。';
export const CHECK_FAILED_HTTP = (n) => `测试失败：HTTP ${n}。`;
export const CHECK_TIMED_OUT = '测试超时：20 秒内没有结果，已停止等待。';
export const CHECK_BAD_REPLY = '测试失败：服务的回复看不懂。';
export const CHECK_STOPPED = '已停止测试。';
// The problems a check found are each under its field; the line under the
// button only points there.
export const CHECK_PROBLEMS_AT_FIELDS = '测试没有通过：问题写在对应的输入框下面。';
export const CHECK_OK = '连接正常。';
export const CHECK_NOT_OK = '连接失败。';
export const CHECK_NEEDS_ADDRESS = '先填好服务器地址再测试。';
export const CHECK_NEEDS_API_URL = '先填好 API 地址再测试。';
export const CHECK_NEEDS_KEY = '先填好 API Key 再测试。';
export const CHECK_KEY_CLEARED = '已保存的 Key 标记为删除了，请填写新的 API Key 再测试。';
export const MODELS_OFFERED = (n) => `测试取回了 ${n} 个模型，可以在下面的列表里选，也可以自己填。`;
export const MODELS_NONE_MATCH = (typed, n) => `列表里没有含「${typed}」的模型，下面是测试取回的全部 ${n} 个。`;
export const MODEL_NEAR = (typed, near) => `列表里没有「${typed}」，最接近的是「${near}」。`;
export const USE_NEAR = '用它';
export const USE_NEAR_NAMED = (near) => `改用「${near}」`;
export const FORM_NAMES = { openai: 'OpenAI 兼容格式', anthropic: 'Anthropic 官方格式' };
export const FORMAT_MISMATCH = (tail, pathForm, chosen) =>
  `地址的路径（…${tail}）是${FORM_NAMES[pathForm]}的，和选的「${FORM_NAMES[chosen]}」不一致。`;
export const SERVER_IS_WEB_PAGE = '这像是 Navidrome 网页的地址，服务器地址是：';
export const SERVER_SUGGESTED = '服务器地址：';

export const PASSWORD_NAME = '密码';
export const API_KEY_NAME = ' API Key';

// The AI activity panel.
export const ACTIVITY_FAILED = '读取 AI 使用情况失败，表单不受影响，可以点「刷新」再试。';
export const ACTIVITY_SINCE = (when) => `自 ${when} 服务启动以来的记录（只在内存里，重启后清空）。`;
export const ACTIVITY_TODAY = (t) =>
  t.calls === 0
    ? '今天播放器还没有调用 AI。'
    : `今天 ${t.calls} 次调用，失败 ${t.failures} 次；Tokens 输入 ${t.inputTokens}、输出 ${t.outputTokens}；` +
      `用时中位数 ${t.median}，95% 在 ${t.p95} 内。测试连接不算在内。`;
export const ACTIVITY_LAST_FAILURE = (time, why) => `最近一次失败 ${time}：${why}`;
export const ACTIVITY_NO_FAILURE = '最近的调用都成功了。';
export const ACTIVITY_CHART_TEXT = (calls, failures, busiest) =>
  calls === 0
    ? '过去 24 小时没有调用。'
    : `过去 24 小时共 ${calls} 次调用，失败 ${failures} 次；最多的一小时是 ${busiest.hour} 点起的 ${busiest.calls} 次。`;
// The one line of an empty record.
export const ACTIVITY_NO_CALLS = '还没有调用记录。';
export const HOUR_LABEL = (h) => `${h} 点`;
export const COLUMN_DURATION = '用时';
export const COLUMN_TOKENS = 'Tokens';
export const FEATURES = { recommendations: '推荐歌曲', artists: '电台挑歌手', check: '测试连接' };
export const PROVIDER_SAID = ' 服务商说：';
export const CALL_OK = '成功';
export const CALL_FAILED = '失败';
export const CHECK_PASSED = '通过';
export const CHECK_NOT_PASSED = '未通过';
export const CHECK_PASSED_WORDS = '连接正常。';
export const CALL_ITEMS = (n) => `${n} 项`;
export const CALL_SENDS = (n) => `（发了 ${n} 次请求）`;
export const SECONDS = (ms) => `${(ms / 1000).toFixed(1)} 秒`;
export const CALL_WHERE = (model, host) => `${model} @ ${host}`;

// The same diagnoses the connection check gives, in the owner's words.
export const OUTCOME_TIMEOUT = '超时：模型没有及时回应。';
export const OUTCOME_NETWORK = '连不上服务商：请检查地址和网络。';
export const OUTCOME_LIMITED = '本服务限流：每分钟最多 20 次 AI 请求，请稍后再试。';
export const OUTCOME_BAD_REPLY = '模型回复了，但里面没有能用的结果。';
export const OUTCOME_DISABLED = 'AI 未启用或设置不完整（地址、Key、模型缺一不可）。';
export const OUTCOME_KEY_REFUSED = (s) => `API Key 被拒绝（HTTP ${s}）：请确认 Key 正确、没有过期，并且属于这个服务商。`;
export const OUTCOME_NOT_FOUND = '地址或模型不对（HTTP 404）：请用「测试连接」检查。';
export const OUTCOME_RATE = '服务商限制了频率或额度（HTTP 429）：请稍后再试，或检查账户余额。';
export const OUTCOME_SERVER = (s) => `服务商出错（HTTP ${s}）：请稍后再试。`;
export const OUTCOME_ERROR_REPLY = '服务商返回了错误。';
export const OUTCOME_REFUSED = (s) => `请求被拒绝（HTTP ${s}）。`;
export const OUTCOME_UNKNOWN = '未知结果';

// Slips at their fields, before anything is sent.
export const KEY_QUOTED = 'Key 两头带着引号：引号不是 Key 的一部分。';
export const KEY_BEARER = 'Key 前面带着「Bearer 」：这是请求头里的写法，这里只填 Key 本身。';
export const KEY_LINE_BREAK = 'Key 中间有换行：多半是复制时多带了一行，请只粘贴 Key 本身。';
export const KEY_SPACE = 'Key 中间有空格：API Key 里不会有空格，请检查是不是多复制了内容。';
export const TIMEOUT_RANGE = '等待时间需要是 1 到 600 之间的整数秒，留空用服务的默认值。';
export const SERVER_LOOPBACK =
  '这个地址只在运行 Melvo 的服务器本机上能用：手机和其他电脑打开的是它们自己，连不到音乐服务器。' +
  '请改填服务器在家里网络中的地址，例如 http://192.168.1.10:4533。';

// The key's hints, following the format, the address and what is stored.
export const KEY_STORED_LAST_FOUR = (four) => (four === '' ? '已保存的 Key。' : `已保存的 Key：…${four}。`);
export const KEY_KEPT_TAIL = '留空继续用它，填了新的就替换它。';
export const KEY_REPLACING = '保存后用这里填的 Key 替换它。';
export const KEY_OPTIONAL_LOCAL = '这个地址在本机或局域网：模型不需要 Key 时可以留空（Ollama、LM Studio 默认不需要）。';
export const KEY_PLACEHOLDER_KEPT = '留空表示不修改';
export const KEY_PLACEHOLDER_OPTIONAL = '不需要 Key 就留空';
export const KEY_PLACEHOLDER_OPENAI = EXAMPLE + 'sk-xxxxxxxxxxxxxxxx';
export const KEY_PLACEHOLDER_ANTHROPIC = EXAMPLE + 'sk-ant-xxxxxxxxxxxxxxxx';
export const PROVIDER_HINT_OPENAI = 'OpenAI 兼容格式也适用于 DeepSeek、硅基流动、通义千问、Ollama 和各类中转站。';
export const PROVIDER_HINT_ANTHROPIC = 'Anthropic 官方的 /v1/messages 格式；也有服务商提供这种格式的地址（如 DeepSeek、Kimi）。';
export const FORMAT_MISMATCH_LEAD = '对应的地址：';
export const KEY_MOVED_LOCAL =
  'API 地址换到了另一台服务器：已保存的 Key 不会发过去。这台的模型要 Key 就填上；不要 Key 就点「清除已保存的 Key」。';
export const KEY_MOVED_REPLACED = 'API 地址换到了另一台服务器：保存后用这里填的 Key，原来的 Key 不会发过去。';
export const KEY_FIX_QUOTES = '去掉引号';
export const KEY_FIX_BEARER = '去掉「Bearer 」';
export const FORMAT_SWITCH_ADDRESS = (name, form) => `${name} 的「${FORM_NAMES[form]}」地址：`;
export const FORMAT_NOT_OFFERED = (name, form, other) =>
  `${name} 没有「${FORM_NAMES[form]}」的接口，请改回「${FORM_NAMES[other]}」。`;

// The copy of the form for a file put in place by hand.
export const COPY_KEY_PLACEHOLDER = (four) =>
  `【这里保留原文件里 apiKey 的值${four === '' ? '' : `（结尾 ${four}）`}】`;
export const COPIED_KEEP_KEY =
  '已复制。把它保存为上面这个文件；apiKey 这一行请保留原文件里的那一行（页面拿不到已保存的 Key，复制的内容里只是个占位）。';
export const SAVE_DISABLED_SAVING = '正在保存…';
export const SAVE_DISABLED_LOADING = '配置还没读出来，读出来之后才能保存。';
export const SAVE_DISABLED_READ_ONLY = '没有写权限，不能保存；可改用下方「复制为 JSON」。';
export const SAVE_DISABLED_UNCHANGED = '没有修改，不需要保存。';
