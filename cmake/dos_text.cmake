# Copies the text file INPUT to OUTPUT with CR LF line breaks, for readers
# on Windows. Usage: cmake -DINPUT=... -DOUTPUT=... -P dos_text.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
