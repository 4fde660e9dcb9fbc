# Copies the text file INPUT to OUTPUT with CR LF line breaks, for readers
# on Windows; with BOM=ON the UTF-8 byte-order mark goes first, so that every
# Notepad reads the text as UTF-8.
# Usage: cmake -DINPUT=... -DOUTPUT=... [-DBOM=ON] -P dos_text.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(BOM)
  string(ASCII 239 187 191 bom)
  set(text "${bom}${text}")
endif()
file(WRITE "${OUTPUT}" "${text}")
