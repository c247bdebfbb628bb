# cmake -DINPUT=<file> -DOUTPUT=<file.inc> -DNAME=<identifier> -P EmbedBase64.cmake
# Writes `inline constexpr char NAME[] = "<standard base64 of INPUT>";`. The
# program decodes it strictly at start.
find_program(BASE64 base64 REQUIRED)
execute_process(COMMAND "${BASE64}" -w0 "${INPUT}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "base64 of ${INPUT} failed")
endif()
file(WRITE "${OUTPUT}.tmp" "inline constexpr char ${NAME}[] = \"${text}\";\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
