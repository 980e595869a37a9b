set(BENCH_LIBS PkgConfig::STB)
