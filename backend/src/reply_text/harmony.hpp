#pragma once
// The channels of harmony-format content, which some local servers pass on
// as the model wrote it: "<|channel|>analysis<|message|>…<|end|>" for the
// model's drafting, "<|start|>assistant<|channel|>final<|message|>…" for the
// answer. Only the final channel is the answer; the analysis channel drafts
// lists the model then rejects.
#include <optional>
#include <string>
#include <string_view>

namespace melvo {

// The answer in harmony-format content: the message of the last "final"
// channel, up to "<|end|>", "<|return|>", "<|call|>", the next "<|start|>" or
// "<|channel|>", or the end of the text; a channel name may be followed by
// more words ("final <|constrain|>json"). Empty when the channels hold no
// final one (the model was cut off while drafting). Nothing when the text
// holds no "<|channel|>" marker at all.
std::optional<std::string> harmonyFinalChannel(std::string_view text);

}  // namespace melvo
