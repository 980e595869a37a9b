# The archive fixtures are written with libzip itself.
set(BENCH_LIBS PkgConfig::LIBZIP)
