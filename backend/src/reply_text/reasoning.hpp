#pragma once
// Reasoning that models write before their answer, taken out of a reply so
// that nothing in it (an example array, a draft list) is read as the answer.
#include <string>
#include <string_view>

namespace melvo {

// The reply without its reasoning. The tags are <think> and <thinking> with
// their closing forms, in any letter case:
// - a block from an opening tag to the next closing tag is removed, and a line
//   feed stands in its place, so that the text around it does not run together;
// - a closing tag with no opening tag before it closes reasoning whose opening
//   tag the chat template wrote, so everything before it goes as well: only
//   what follows the last such tag remains;
// - an opening tag that is never closed hides everything after it; the text
//   before it remains.
// Harmony-format content (see harmonyFinalChannel) is read first: only its
// final channel remains, with the tags above taken out of it.
// A reply without tags comes back unchanged; the result holds no tag.
std::string stripReasoning(std::string_view reply);

// The last JSON array in the text, as written there: the one whose closing
// bracket comes last, taken whole (an array nested in it is part of it).
// Strings inside are respected, so a "]" in a title does not end it. Empty
// when the text holds no array that reads as JSON. Reasoning drafts lists
// before it settles on one; only the last counts.
std::string lastJsonArray(std::string_view text);

}  // namespace melvo
