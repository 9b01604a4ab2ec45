#pragma once
// Replies as chat models really write them, for the reply parsers' tests:
// reasoning blocks, fenced JSON, objects under various keys, markdown tables,
// numbered lists with comments, Chinese labels. Each table comes with the
// list the request offered and what the parser must make of each reply.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reply_text/song.hpp"

namespace melvo::testing {

struct NamesReply {
    const char* name;
    std::string reply;
    std::vector<std::string> want;
};

inline const std::unordered_set<std::string> offeredArtists = {
    "周杰伦", "林俊杰", "陈奕迅", "孙燕姿", "五月天", "蔡依林", "王菲", "Taylor Swift", "Coldplay", "G.E.M. 邓紫棋",
    "RADWIMPS", "Aimer", "陈绮贞", "苏打绿", "草东没有派对", "Phoenix", "Daughter", "Bon Iver", "Simon & Garfunkel",
};

inline const std::vector<NamesReply> stationReplies = {
    {"draft array inside reasoning is never read",
     "<think>\n用户从《晴天》开始听。先列个草稿 [\"王菲\", \"蔡依林\"]，不对，应该更贴近华语流行。\n</think>\n\n"
     "[\"林俊杰\", \"陈奕迅\", \"孙燕姿\"]",
     {"林俊杰", "陈奕迅", "孙燕姿"}},
    {"closing tag alone: the template opened the reasoning",
     "好的，我来想想。名单里有 [\"五月天\"]，但他们偏摇滚……\n1. 周杰伦 不合适\n</think>\n\n```json\n[\"陈奕迅\", \"王菲\"]\n```",
     {"陈奕迅", "王菲"}},
    {"reasoning cut off before its end",
     "[\"周杰伦\"]\n<think>\n等等，也许应该换成 [\"王菲\"]，再想想", {"周杰伦"}},
    {"uppercase thinking tags", "<THINKING>\n- 王菲\n</THINKING>\n- 五月天\n- 蔡依林", {"五月天", "蔡依林"}},
    {"fenced array with a note that holds brackets",
     "```json\n[\"五月天\", \"蔡依林\"]\n```\n注：以上按适合程度排序[1]，风格见 [附录]。", {"五月天", "蔡依林"}},
    {"objects with mixed keys",
     "[\n  {\"name\": \"孙燕姿\", \"reason\": \"声线清新\"},\n  {\"artist\": \"王菲\", \"reason\": \"空灵\"},\n"
     "  {\"Singer\": \"Coldplay\"},\n  {\"artist\": \"不在名单里\"}\n]",
     {"孙燕姿", "王菲", "Coldplay"}},
    {"broken array of objects, read line by line",
     "[\n  {\"name\": \"孙燕姿\", \"reason\": \"清新\"},\n  {\"artist\": \"王菲\"},\n]", {"孙燕姿", "王菲"}},
    {"array inside an object", "{\"artists\": [\"周杰伦\", \"林俊杰\"], \"note\": \"风格 [流行]\"}", {"周杰伦", "林俊杰"}},
    {"example array echoed before the answer", "格式示例：[\"歌手A\",\"歌手B\"]\n我的答案：[\"五月天\"]", {"五月天"}},
    {"markdown table",
     "| 排名 | 歌手 | 理由 |\n|---|---|---|\n| 1 | 陈奕迅 | 情歌 - 抒情 |\n| 2 | **五月天** | 摇滚 |\n"
     "| 3 | 不在名单里 | 王菲 |",
     {"陈奕迅", "五月天"}},
    {"numbered list with comments",
     "根据你最近播放的歌曲，我推荐：\n\n1. **林俊杰** - 同为华语流行，旋律性强\n2. 孙燕姿：声音干净\n"
     "3. 王菲（空灵的风格过渡）\n4. G.E.M. 邓紫棋 — 力量型唱腔\n\n希望你喜欢！",
     {"林俊杰", "孙燕姿", "王菲", "G.E.M. 邓紫棋"}},
    {"quoted names in bullets", "Here are my picks:\n- \"Taylor Swift\"\n+ 'Coldplay',\n* `周杰伦`\n",
     {"Taylor Swift", "Coldplay", "周杰伦"}},
    {"labelled lines", "歌手：蔡依林\n歌手: 王菲\n推荐理由：都是华语天后", {"蔡依林", "王菲"}},
    {"songs where artists were asked for", "《晴天》- 周杰伦\n《江南》- 林俊杰\n《晴天》- 周杰伦", {"周杰伦", "林俊杰"}},
    {"repeats in an array", "[\"王菲\", \"王菲\", \" 陈奕迅 \", \"王菲\"]", {"王菲", "陈奕迅"}},
    {"two arrays: the first that names an offered artist",
     "[\"五月天\"]\n备选：[\"王菲\"]", {"五月天"}},
    {"another letter case or width, answered in the offered spelling",
     "1. Radwimps\n2. ＡＩＭＥＲ\n3. taylor swift – 叙事感\n4. “coldPLAY”", {"RADWIMPS", "Aimer", "Taylor Swift", "Coldplay"}},
    {"an array in another case", "[\"radwimps\", \"ｃｏｌｄｐｌａｙ\", \"Ｒadwimps\"]", {"RADWIMPS", "Coldplay"}},
    {"inline list in Chinese", "推荐：陈绮贞、苏打绿和草东没有派对。", {"陈绮贞", "苏打绿", "草东没有派对"}},
    {"inline list in English", "Try Phoenix, Daughter and Bon Iver.", {"Phoenix", "Daughter", "Bon Iver"}},
    {"inline list with an ampersand inside a name and names not offered",
     "I'd go with Simon & Garfunkel, Radiohead and coldplay (for the mood); 朴树及王菲！",
     {"Simon & Garfunkel", "Coldplay", "王菲"}},
    {"inline list where nothing is offered", "推荐：朴树、许巍和李健。", {}},
    {"corner brackets, typographic quotes and backticks",
     "- 「王菲」\n- “陈奕迅”\n- 『五月天』，\n- `Bon Iver`\n- ”蔡依林”", {"王菲", "陈奕迅", "五月天", "Bon Iver", "蔡依林"}},
    {"songs with long dashes and an album where artists were asked for",
     "1. 晴天——周杰伦\n2. 江南 -- 林俊杰 - 《第二天堂》\n3. 遇见 — 孙燕姿（2003）", {"周杰伦", "林俊杰", "孙燕姿"}},
    {"nothing offered", "抱歉，我无法从名单中做出选择。[无]", {}},
    {"only reasoning", "<think>我觉得 [\"周杰伦\"] 最好</think>", {}},
    {"harmony channels: the final one, never the analysis",
     "<|channel|>analysis<|message|>草稿 [\"王菲\", \"蔡依林\"]，不对。<|end|><|start|>assistant<|channel|>final"
     "<|message|>[\"林俊杰\", \"陈奕迅\"]<|return|>",
     {"林俊杰", "陈奕迅"}},
    {"harmony cut off while drafting", "<|channel|>analysis<|message|>[\"王菲\"] 也许", {}},
    {"an array in typographic quotes with wide commas", "[“陈绮贞”， “苏打绿”、‘Phoenix’, 「王菲」, “朴树”]",
     {"陈绮贞", "苏打绿", "Phoenix", "王菲"}},
};

struct SongsReply {
    const char* name;
    std::string reply;
    std::vector<std::pair<std::string, std::string>> want;  // title, artist
};

inline const std::vector<SongsReply> freeReplies = {
    {"reasoning with dashes, then bracketed lines",
     "<think>\nThe user likes 晴天. Let me think - maybe 稻香 - 周杰伦? No.\n</think>\n《七里香》- 周杰伦\n《江南》- 林俊杰",
     {{"七里香", "周杰伦"}, {"江南", "林俊杰"}}},
    {"closing tag alone",
     "用户想要相似的歌。草稿：晴天 - 周杰伦\n</think>\n\n1. 《十年》- 陈奕迅\n2. 《遇见》- 孙燕姿",
     {{"十年", "陈奕迅"}, {"遇见", "孙燕姿"}}},
    {"fenced objects with mixed keys and a note with brackets",
     "```json\n[{\"title\": \"十年\", \"artist\": \"陈奕迅\"}, {\"song\": \"遇见\", \"singer\": \"孙燕姿\"},\n"
     " {\"track\": \"Yellow\", \"artist\": \"Coldplay\"}, {\"name\": \"后来\", \"artist\": \"刘若英\"},\n"
     " {\"title\": \"没有歌手\"}]\n```\n以上歌曲[均为经典]。",
     {{"十年", "陈奕迅"}, {"遇见", "孙燕姿"}, {"Yellow", "Coldplay"}, {"后来", "刘若英"}}},
    {"object holding the list",
     "{\"recommendations\": [{\"Title\": \"小幸运\", \"Artist\": \"田馥甄\"}, {\"title\": \"晴天\", \"artist\": \"周杰伦\"}]}",
     {{"小幸运", "田馥甄"}, {"晴天", "周杰伦"}}},
    {"strings in an array read as lines", "[\"《晴天》- 周杰伦\", \"江南 - 林俊杰\", \"没有破折号\"]",
     {{"晴天", "周杰伦"}, {"江南", "林俊杰"}}},
    {"markdown table with numbering and a comment column",
     "| # | 歌名 | 歌手 | 推荐理由 |\n|:-:|------|------|----------|\n| 1 | 《后来》 | 刘若英 | 怀旧 - 温柔 |\n"
     "| 2 | 小幸运 | 田馥甄 | 清新 |",
     {{"后来", "刘若英"}, {"小幸运", "田馥甄"}}},
    {"table with the artist column first",
     "| 歌手 | 歌曲 |\n| --- | --- |\n| 周杰伦 | 晴天 |\n| 林俊杰 | 江南 |",
     {{"晴天", "周杰伦"}, {"江南", "林俊杰"}}},
    {"numbered list with bold, comments and by",
     "当然！以下是5首相似的歌曲：\n\n1. **《晴天》- 周杰伦**：校园回忆\n2. **稻香** — 周杰伦（2008）\n"
     "3. 《Love Story》 by Taylor Swift\n4. \"Yellow\" by Coldplay\n5. 告白气球 - 周杰伦，甜蜜\n\n希望你喜欢！",
     {{"晴天", "周杰伦"}, {"稻香", "周杰伦"}, {"Love Story", "Taylor Swift"}, {"Yellow", "Coldplay"},
      {"告白气球", "周杰伦"}}},
    {"quoted by with curly quotes and italics",
     "- “Fix You” by Coldplay\n- *Shake It Off* by Taylor Swift (2014)\n- \"Stand by Me\" by Ben E. King",
     {{"Fix You", "Coldplay"}, {"Shake It Off", "Taylor Swift"}, {"Stand by Me", "Ben E. King"}}},
    {"Chinese labels, on one line or two",
     "1. 歌名：演员 歌手：薛之谦\n2. 歌曲: 光年之外 / 歌手: 邓紫棋\n3. 歌名：平凡之路\n   歌手：朴树\n"
     "4. 歌手：李健，歌名：贝加尔湖畔",
     {{"演员", "薛之谦"}, {"光年之外", "邓紫棋"}, {"平凡之路", "朴树"}, {"贝加尔湖畔", "李健"}}},
    {"broken array with a trailing comma, read object by object",
     "[\n  {\"title\": \"晴天\", \"artist\": \"周杰伦\"},\n  {\"title\": \"后来\", \"artist\": \"刘若英\"},\n]",
     {{"晴天", "周杰伦"}, {"后来", "刘若英"}}},
    {"quoted titles and a label before the title",
     "\"晴天\" - 周杰伦\n推荐：稻香 - 周杰伦\n第3首：《夜曲》— 周杰伦",
     {{"晴天", "周杰伦"}, {"稻香", "周杰伦"}, {"夜曲", "周杰伦"}}},
    {"repeats, also in another letter case",
     "Yellow - Coldplay\n晴天 - 周杰伦\nyellow - COLDPLAY\n《晴天》- 周杰伦", {{"Yellow", "Coldplay"}, {"晴天", "周杰伦"}}},
    {"title ends at the first dash", "X-Y - Z", {{"X", "Y - Z"}}},
    {"long dashes and double hyphens between title and artist",
     "1. 晴天——周杰伦\n2. 《十年》——陈奕迅\n3. Yellow -- Coldplay\n4. 遇见 – 孙燕姿\n5. 稻香—周杰伦",
     {{"晴天", "周杰伦"}, {"十年", "陈奕迅"}, {"Yellow", "Coldplay"}, {"遇见", "孙燕姿"}, {"稻香", "周杰伦"}}},
    {"further fields after the artist dropped",
     "1. 七里香 - 周杰伦 - 《七里香》\n2. 《江南》- 林俊杰（2004）\n3. Fix You - Coldplay (X&Y)\n"
     "4. 小幸运 - 田馥甄 | 我的少女时代\n5. 后来 — 刘若英 — “我等你”",
     {{"七里香", "周杰伦"}, {"江南", "林俊杰"}, {"Fix You", "Coldplay"}, {"小幸运", "田馥甄"}, {"后来", "刘若英"}}},
    {"unclosed reasoning keeps what came before",
     "《晴天》- 周杰伦\n<think>\n再加一首 《江南》- 林俊杰", {{"晴天", "周杰伦"}}},
    {"prose only", "抱歉，我暂时无法推荐。", {}},
    {"harmony channels with a constrained final",
     "<|start|>assistant<|channel|>analysis<|message|>[{\"title\":\"草稿\",\"artist\":\"某人\"}]<|end|>"
     "<|start|>assistant<|channel|>final <|constrain|>json<|message|>[{\"title\":\"十年\",\"artist\":\"陈奕迅\"}]",
     {{"十年", "陈奕迅"}}},
    {"objects in typographic quotes, a backslash and an ASCII quote inside",
     "[{“title”: “晴天”, “artist”: “周杰伦”}, {‘title’: ‘A\\B \"live\"’, ‘artist’: ‘Coldplay’}]",
     {{"晴天", "周杰伦"}, {"A\\B \"live\"", "Coldplay"}}},
};

struct IdsReply {
    const char* name;
    std::string reply;
    std::vector<std::string> want;
};

inline const std::unordered_set<std::string> offeredIds = {"a1b2c3", "2024xyz", "123abc", "s-9", "778899", "tr_01"};

// The same ids as offered candidates; two of them share the title 晴天.
inline Song candidateSong(std::string id, std::string title, std::string artist) {
    Song s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.artist = std::move(artist);
    return s;
}
inline const std::vector<Song> offeredCandidates = {
    candidateSong("a1b2c3", "晴天", "周杰伦"),   candidateSong("2024xyz", "稻香", "周杰伦"),
    candidateSong("123abc", "江南", "林俊杰"),   candidateSong("s-9", "十年", "陈奕迅"),
    candidateSong("778899", "晴天", "孙燕姿"),   candidateSong("tr_01", "Yellow", "Coldplay"),
};

inline const std::vector<IdsReply> candidateReplies = {
    {"draft array inside reasoning", "<think>候选 [\"a1b2c3\"] 不太适合</think>\n[\"2024xyz\", \"123abc\"]",
     {"2024xyz", "123abc"}},
    {"objects with id keys", "```json\n[{\"id\": \"a1b2c3\", \"title\": \"晴天\"}, {\"songId\": \"s-9\"}, {\"ID\": 778899}]\n```",
     {"a1b2c3", "s-9", "778899"}},
    {"numbered ids that begin with digits", "好的：\n1. 123abc\n2. 2024xyz\n3. 778899\n", {"123abc", "2024xyz", "778899"}},
    {"candidate lines echoed", "a1b2c3\t晴天 - 周杰伦（专辑:叶惠美）\ns-9\t江南 - 林俊杰\n", {"a1b2c3", "s-9"}},
    {"labelled ids", "- id: tr_01（晴天）\n- ID：a1b2c3", {"tr_01", "a1b2c3"}},
    {"table with an id column",
     "| 序号 | ID | 歌名 |\n|---|---|---|\n| 1 | 778899 | 晴天 |\n| 2 | `s-9` | 稻香 |", {"778899", "s-9"}},
    {"note with brackets after the array", "[\"s-9\", \"tr_01\"]\n（共 2 首 [已去重]）", {"s-9", "tr_01"}},
    {"repeats", "[\"s-9\", \"s-9\", \" tr_01 \", \"s-9\"]", {"s-9", "tr_01"}},
    {"broken array over lines", "[\n\"a1b2c3\",\n\"2024xyz\",\n]", {"a1b2c3", "2024xyz"}},
    {"closing tag alone, then a fenced array",
     "我需要挑选 3 首。1. 123abc 不错\n</think>\n```\n[\"tr_01\"]\n```", {"tr_01"}},
    {"ids in typographic quotes and corner brackets",
     "1. “a1b2c3”\n2. 「s-9」\n3. 『tr_01』，\n4. ‘2024xyz’", {"a1b2c3", "s-9", "tr_01", "2024xyz"}},
    {"ids in another case or width", "[\"A1B2C3\", \"ｓ－９\", \"TR_01\"]", {"a1b2c3", "s-9", "tr_01"}},
    {"inline ids in one sentence", "我选 a1b2c3、`s-9` 和 “tr_01”。", {"a1b2c3", "s-9", "tr_01"}},
    {"inline ids in English", "I'd pick 123abc, 778899 and S-9.", {"123abc", "778899", "s-9"}},
    {"titles instead of ids", "1. 稻香\n2. 江南 —— 林俊杰\n3. YELLOW", {"2024xyz", "123abc", "tr_01"}},
    {"a title two candidates share needs its artist",
     "1. 晴天\n2. 《晴天》- 孙燕姿 - 《未完成》\n3. 十年 - 不是陈奕迅", {"778899"}},
    {"titles in an array", "[\"稻香\", \"晴天\", {\"title\": \"十年\", \"artist\": \"陈奕迅\"}, {\"song\": \"江南\"}]",
     {"2024xyz", "s-9", "123abc"}},
    {"only ids that were not offered", "[\"song-id-1\", \"song-id-2\"]\n123abc", {}},
    {"ids in typographic quotes", "[“a1b2c3”, “s-9”, “not-offered”]", {"a1b2c3", "s-9"}},
    {"harmony final channel", "<|channel|>analysis<|message|>[\"tr_01\"]<|end|><|channel|>final<|message|>[\"778899\"]",
     {"778899"}},
};

}  // namespace melvo::testing
