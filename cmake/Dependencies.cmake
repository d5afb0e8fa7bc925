# Imported targets for the dependencies in VEXLO_DEPS_PREFIX.
# Boost's own CMake build installs one package per library (no BoostConfig.cmake).
foreach(lib thread filesystem serialization date_time)
  find_package(boost_${lib} 1.81.0 EXACT CONFIG REQUIRED)
endforeach()
find_package(pugixml CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)

add_library(vexlo_boost INTERFACE)

# All headers of the release are installed beside the built libraries.
target_include_directories(vexlo_boost INTERFACE ${VEXLO_DEPS_PREFIX}/include)
target_compile_definitions(vexlo_boost INTERFACE BOOST_ALL_NO_LIB BOOST_USE_WINDOWS_H)

find_library(VEXLO_CURL_LIB NAMES libcurl.a curl PATHS ${VEXLO_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${VEXLO_CURL_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${VEXLO_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;advapi32")
