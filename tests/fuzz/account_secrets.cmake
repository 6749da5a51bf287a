kestrivel_fuzz_target(fuzz_account_secrets SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_account_secrets.cpp
  ${CMAKE_SOURCE_DIR}/netplay/lobby/lobby_account_secrets.cpp
  LIBS kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/account_secrets MAX_LEN 9000)
