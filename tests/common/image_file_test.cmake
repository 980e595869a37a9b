set(TEST_LIBS PkgConfig::STB)
