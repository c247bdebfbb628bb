# Writes OUTPUT, a header naming the day of the build (UTC; SOURCE_DATE_EPOCH
# when set, for reproducible builds). The file is rewritten only when the day
# changes, so a day's builds recompile its one reader once.
string(TIMESTAMP day "%Y-%m-%d" UTC)
set(content "#pragma once\n#define VELMORA_BUILD_DAY \"${day}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
