#pragma once
// The process heap on transparent huge pages where the system offers them on
// request ("madvise" mode): a command that builds a few megabytes of records
// (a long list, a parsed store, a model session) then takes a page fault per
// 2 MiB instead of one per 4 KiB. Called once, first thing in main, before
// any thread starts.
namespace sorvanta::platform {

void prefer_huge_pages_for_heap();

}  // namespace sorvanta::platform
