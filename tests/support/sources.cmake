# The test support of each side (paths relative to this folder): the emulated
# machine and the fault shim on Linux (tests/CMakeLists.txt), the real
# machine on Windows (tests/wine/CMakeLists.txt), one file per concern.
set(QOR_TEST_SUPPORT_LINUX
  fault_shim.cpp
  test_machine.cpp)
set(QOR_TEST_SUPPORT_WINDOWS
  test_machine_win32.cpp
  win32_baseline.cpp
  win32_helpers.cpp
  win32_processes.cpp
  win32_registry.cpp
  win32_stand_in_program.cpp
  win32_system_facts.cpp
  win32_window_watcher.cpp)
