# The tables of Windows behaviour, built into the Linux unit tests
# (tests/CMakeLists.txt) and the Windows backend tests (tests/wine), with the
# scratch folder of each side; paths relative to this folder.
set(QOR_WINDOWS_BEHAVIOUR_SOURCES
  files_test.cpp
  profile_test.cpp
  registry_test.cpp
  windows_behaviour.cpp)
set(QOR_WINDOWS_BEHAVIOUR_EMULATED
  scratch_folder_emulated.cpp)
set(QOR_WINDOWS_BEHAVIOUR_WIN32
  scratch_folder_win32.cpp)
