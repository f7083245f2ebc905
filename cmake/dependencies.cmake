find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

# date/tz.h over the system zone database (Debian builds libdate-tz with USE_OS_TZDB).
find_package(date REQUIRED)
add_library(kelvoro_date_tz INTERFACE)
target_link_libraries(kelvoro_date_tz INTERFACE date::date-tz)

if(KELVORO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KELVORO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Qt at the top level: the window library's compiled-in resources carry Qt's own targets into
# the link of every program that uses it (tests and benchmarks too), so they must be visible
# outside src/.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets)
