#pragma once
// The built-in Emoji snippet list: one snippet per emoji without a skin
// tone, "<name> emoji" inserting the emoji.
#include "features/dictionary/lists.h"

namespace sorvanta::dictionary {

// 1,914 entries in the table's order. A flag's entry has "<country> emoji"
// as its first alias; the phrases of the emoji's alias group follow.
ReplacementList build_emoji_snippet_list();

}  // namespace sorvanta::dictionary
