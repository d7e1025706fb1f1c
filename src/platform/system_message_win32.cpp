/*
 * Converts between UTF-8 and the 16-bit wchar_t strings of the Windows calls, with malformed
 * sequences replaced, and turns an error code into FormatMessage's text followed by the code.
 */
#include "platform/system_message_win32.h"

#include "base/text_codec.h"

namespace dravo::platform {

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8, Malformed::Replace);
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring& wide) {
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()), Malformed::Replace);
}

std::string SystemMessage(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A failed FormatMessage leaves buffer null and length 0, which gives an empty text.
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  LocalFree(buffer);
  // Trailing line breaks, spaces and periods are dropped, so for code 5 a text ending in a period
  // and a line break becomes "<text> (error 5)", and an empty one becomes just "error 5".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : Narrow(text) + " (" + number + ")";
}

}  // namespace dravo::platform
