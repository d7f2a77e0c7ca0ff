#pragma once

namespace zida {

// Upper case of a UTF-16 code unit, as NTFS formatters record it in $UpCase:
// the case rule for names on disk, used to compare them as Windows does.
char16_t UpCase(char16_t unit);

}  // namespace zida
