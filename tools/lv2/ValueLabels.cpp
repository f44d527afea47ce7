// Prints the parameters whose values have names (a mode letter, Off/On,
// Mono/Poly...) with each name and the value where the plug-in shows it, for
// the LV2 bundle's scale points: one line per name,
//   <ID>\t<value>\t<label>
// A parameter has names when its text over the whole range takes at most
// kMaxNames distinct values without a digit; name k of n sits at k / (n - 1),
// which must show that name (checked here, so a renamed or reordered value
// fails the build instead of mislabelling a host's menu).

#include "Parameters.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr int kMaxNames = 8;
constexpr int kProbes = 10000;

bool HasDigit(const std::string& text)
{
    for (const char c : text)
        if (c >= '0' && c <= '9')
            return true;
    return false;
}
} // namespace

int main()
{
    using namespace Quillmere;
    for (int index = 0; index < kNumParameters; ++index)
    {
        // The names in the order the range meets them.
        std::vector<std::string> names;
        bool named = true;
        for (int i = 0; i <= kProbes && named; ++i)
        {
            const std::string text = FormatParameter(static_cast<float>(i) / kProbes, index);
            if (HasDigit(text))
                named = false;
            else if (names.empty() || names.back() != text)
            {
                for (const auto& earlier : names)
                    if (earlier == text)
                        named = false; // a name that comes back is not an ordered choice
                names.push_back(text);
            }
            named = named && static_cast<int>(names.size()) <= kMaxNames;
        }
        if (!named || names.size() < 2)
            continue;

        const int n = static_cast<int>(names.size());
        for (int k = 0; k < n; ++k)
        {
            const float value = static_cast<float>(k) / static_cast<float>(n - 1);
            const std::string shown = FormatParameter(value, index);
            if (shown != names[static_cast<size_t>(k)])
            {
                std::fprintf(stderr, "%s: %g shows \"%s\", not \"%s\"\n", ParameterIds[index], value, shown.c_str(),
                             names[static_cast<size_t>(k)].c_str());
                return 1;
            }
            std::printf("%s\t%.9g\t%s\n", ParameterIds[index], value, shown.c_str());
        }
    }
    return 0;
}
