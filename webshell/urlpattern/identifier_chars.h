// Which code points a group name (":name") may be made of.
#pragma once

namespace webshell::urlpattern {

bool is_identifier_start(char32_t c);
bool is_identifier_part(char32_t c);

}  // namespace webshell::urlpattern
