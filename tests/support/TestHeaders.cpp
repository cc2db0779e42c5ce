// Nothing of its own: the program exists to compile the headers every test
// executable shares once (tests/CMakeLists.txt); the test framework's main
// links it.
