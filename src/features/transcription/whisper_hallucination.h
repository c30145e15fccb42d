#pragma once
// Speech models sometimes write web addresses nobody said. Every finished
// transcript passes through this filter: tokens that begin with "www.",
// "https://" or "http://" are dropped and all white space is collapsed to
// single spaces.
#include <string>
#include <string_view>

namespace sorvanta::transcription {

std::string strip_hallucinated_urls(std::string_view text);

}  // namespace sorvanta::transcription
