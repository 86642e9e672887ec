# Writes OUT, a C++ source holding the application icon's PNG files from ICONS
# (the hicolor folders, at the sizes in SIZES), for a window without the
# installed icon theme. Run by the build: cmake -DICONS=.. -DSIZES=.. -DOUT=.. -P
string(REPLACE "," ";" _sizes "${SIZES}")
set(_text "// Made by the build from apps/desktop/icons/hicolor.\n#include \"app_icon.hpp\"\n\n")
string(APPEND _text "namespace corvalent::platform::app_icon {\nnamespace {\n")
set(_list "")
foreach(n IN LISTS _sizes)
  file(READ "${ICONS}/${n}x${n}/apps/corvalent-desktop.png" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _text "constexpr unsigned char kPng${n}[] = {${_bytes}};\n")
  string(APPEND _list "      {reinterpret_cast<const char*>(kPng${n}), sizeof kPng${n}},\n")
endforeach()
string(APPEND _text "}  // namespace\n\nstd::vector<std::string_view> pngs() {\n  return {\n${_list}  };\n}\n\n")
string(APPEND _text "}  // namespace corvalent::platform::app_icon\n")
# Rewritten only when it changes, so that an unchanged icon rebuilds nothing.
file(WRITE "${OUT}.new" "${_text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
