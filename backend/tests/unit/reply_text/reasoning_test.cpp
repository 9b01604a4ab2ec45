#include "reply_text/reasoning.hpp"

#include <gtest/gtest.h>

namespace melvo {
namespace {

TEST(StripReasoning, KeepsOnlyTheAnswer) {
    struct Case {
        const char* name;
        std::string reply;
        std::string want;
    };
    const Case cases[] = {
        {"no tags", "[\"a\"]\n1. b", "[\"a\"]\n1. b"},
        {"empty", "", ""},
        {"block before the answer", "<think>draft [\"x\"]</think>\n[\"a\"]", "\n\n[\"a\"]"},
        {"thinking block", "<thinking>\n- x\n</thinking>- a", "\n- a"},
        {"tags in any letter case", "<Think>x</THINK>a", "\na"},
        {"text on both sides stays apart", "a - b<think>x</think>c - d", "a - b\nc - d"},
        {"two blocks", "<think>x</think>a<think>y</think>b", "\na\nb"},
        {"either closing tag ends either block", "<think>x</thinking>a", "\na"},
        {"closing tag alone", "the user wants [\"x\"]\n</think>\n\na", "\n\na"},
        {"only what follows the last lone closing tag", "x</think>y</think>a", "a"},
        {"a block, then a lone closing tag", "<think>x</think>y</think>a", "a"},
        {"an opening tag inside a block means nothing", "<think>x<think>y</think>a", "\na"},
        {"unclosed: nothing inside counts", "a\n<think>then [\"x\"]", "a\n\n"},
        {"unclosed after a lone closing tag", "x</think>a<think>y", "a\n"},
        {"only reasoning", "<think>[\"x\"]</think>", "\n"},
        {"not tags", "<thinker>a</thinks> < think>", "<thinker>a</thinks> < think>"},
        {"tag cut short at the end", "a</thi", "a</thi"},
        {"harmony: the final channel only",
         "<|channel|>analysis<|message|>draft [\"x\"]<|end|><|start|>assistant<|channel|>final<|message|>[\"a\"]<|return|>",
         "[\"a\"]"},
        {"harmony: the last final channel, think tags inside it too",
         "<|start|>assistant<|channel|>final<|message|>old<|end|><|start|>assistant<|channel|>commentary<|message|>c"
         "<|end|><|start|>assistant<|channel|>final<|message|><think>x</think>a",
         "\na"},
        {"harmony: only analysis is no answer", "<|channel|>analysis<|message|>[\"x\"] maybe", ""},
        {"harmony: a final channel with more words after its name",
         "<|channel|>final <|constrain|>json<|message|>[1]", "[1]"},
        {"harmony: a marker never followed by a message", "a <|channel|>final", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(stripReasoning(c.reply), c.want) << c.name;
}

TEST(LastJsonArray, TheListTheReasoningSettledOn) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(First [{"title":"a"}], no: [{"title":"b","tags":["x"]}] done.)", R"([{"title":"b","tags":["x"]}])"},
        {R"(["a]b"] then see [here] and [1,)", R"(["a]b"])"},
        {R"(drafts ["a"] ["b"])", R"(["b"])"},
        {"no list at all", ""},
        {"[unclosed", ""},
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(lastJsonArray(text), want) << text;
}

}  // namespace
}  // namespace melvo
