// The unit that compiles cmake/test_pch.hpp once for every test binary
// (quon_test_pch in QuonCommon.cmake); it has no code of its own.
