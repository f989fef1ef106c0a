# Every external library the system builds against, found once for all folders.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)

pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET thrift)
find_program(THRIFT_COMPILER thrift REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
find_package(pugixml REQUIRED)
find_package(Cups REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Network Sql Xml LinguistTools)

# libpelloran exports JNI entry points: only jni.h is needed, never the JVM or AWT.
if(NOT JAVA_HOME AND EXISTS /usr/lib/jvm/java-17-openjdk-amd64)
    set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)

if(QV_BUILD_TESTS)
    find_package(GTest REQUIRED)
    find_package(Qt5 REQUIRED COMPONENTS Test)
    find_package(Java 17 COMPONENTS Development)
    find_program(PYTHON3_SYSTEM /usr/bin/python3 NO_DEFAULT_PATH)
endif()
if(QV_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
