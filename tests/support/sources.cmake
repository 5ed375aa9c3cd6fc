# The test support of each side (paths relative to this folder): the emulated
# machine and the fault shim on Linux (tests/CMakeLists.txt), the real
# machine on Windows (tests/wine/CMakeLists.txt).
set(QOR_TEST_SUPPORT_LINUX
  fault_shim.cpp
  test_machine.cpp)
set(QOR_TEST_SUPPORT_WINDOWS
  test_machine_win32.cpp)
