# Third-party libraries: Debian packages, plus the fetched ONNX Runtime,
# Silero model and prebuilt whisper.cpp from scripts/setup.sh.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
# Boost.URL from its static archive: see the start-up note below.
set(Boost_USE_STATIC_LIBS ON)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS url)
# Unicode character properties and case mapping (platform/unicode).
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus ogg)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# Loopback stand-in servers of the tests and benchmarks.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Start-up: every shared library the program needs is mapped, relocated and
# searched for symbols before main runs, and on a virtual machine each page it
# relocates costs a page fault of about 10 us; seven such libraries came to
# about 4 ms of every command, --version included. These seven are linked from
# the static archives of the same Debian packages instead (same build, same
# behaviour), so they become part of the program's own image. OpenSSL stays
# shared: its providers are modules that load libcrypto themselves.
function(sorvanta_static_archive target)
  cmake_parse_arguments(ARG "" "" "ARCHIVES;INCLUDES;LINK" ${ARGN})
  set(paths)
  foreach(name IN LISTS ARG_ARCHIVES)
    find_library(SORVANTA_STATIC_${name} NAMES lib${name}.a REQUIRED)
    list(APPEND paths ${SORVANTA_STATIC_${name}})
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${ARG_INCLUDES})
  target_link_libraries(${target} INTERFACE ${paths} ${ARG_LINK})
endfunction()
sorvanta_static_archive(sorvanta_sqlite3 ARCHIVES sqlite3 INCLUDES ${SQLite3_INCLUDE_DIRS}
  LINK Threads::Threads m ${CMAKE_DL_LIBS})
sorvanta_static_archive(sorvanta_icu_uc ARCHIVES icuuc icudata INCLUDES ${ICU_INCLUDE_DIRS}
  LINK Threads::Threads ${CMAKE_DL_LIBS})
sorvanta_static_archive(sorvanta_opus ARCHIVES opus ogg INCLUDES ${OPUS_INCLUDE_DIRS} LINK m)
sorvanta_static_archive(sorvanta_fftw3f ARCHIVES fftw3f INCLUDES ${FFTW3F_INCLUDE_DIRS} LINK m)
sorvanta_static_archive(sorvanta_uuid ARCHIVES uuid INCLUDES ${UUID_INCLUDE_DIRS})
# spdlog and fmt have no static archives in Debian. spdlog is compiled in
# from its headers (in platform/log.cpp alone); fmt's formatting code once,
# in platform/fmt_compiled.cpp, so the many files that format only declare it.
add_library(sorvanta_fmt INTERFACE)
target_include_directories(sorvanta_fmt SYSTEM INTERFACE
  $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
add_library(sorvanta_logging INTERFACE)
target_include_directories(sorvanta_logging SYSTEM INTERFACE
  $<TARGET_PROPERTY:spdlog::spdlog_header_only,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(sorvanta_logging INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(sorvanta_logging INTERFACE sorvanta_fmt Threads::Threads)

if(NOT SORVANTA_DEPS_DIR)
  set(SORVANTA_DEPS_DIR "$ENV{HOME}/.cache/sorvanta-deps")
endif()
set(SORVANTA_ORT_LIBRARY ${SORVANTA_DEPS_DIR}/onnxruntime-1.30.0/libonnxruntime.so.1)
set(SORVANTA_SILERO_MODEL ${SORVANTA_DEPS_DIR}/silero/silero_vad_v6.onnx)
# Unicode emoji names and order (emojibase-data), for the generated emoji table.
set(SORVANTA_EMOJI_DATA ${SORVANTA_DEPS_DIR}/emojibase-data-17.0.0/data.json)
set(SORVANTA_EMOJI_HEXCODES ${SORVANTA_DEPS_DIR}/emojibase-data-17.0.0/hexcodes.json)
foreach(f ${SORVANTA_ORT_LIBRARY} ${SORVANTA_SILERO_MODEL} ${SORVANTA_EMOJI_DATA} ${SORVANTA_EMOJI_HEXCODES})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run scripts/setup.sh first")
  endif()
endforeach()

# whisper.cpp: static libraries and ggml's CPU modules installed by
# scripts/setup.sh (cmake/whisper_build/CMakeLists.txt).
if(NOT SORVANTA_WHISPER_PREFIX OR NOT EXISTS ${SORVANTA_WHISPER_PREFIX}/.complete)
  message(FATAL_ERROR "the whisper.cpp build is missing: run scripts/setup.sh first")
endif()
set(_wp ${SORVANTA_WHISPER_PREFIX})
find_library(SORVANTA_LIBWHISPER libwhisper.a PATHS ${_wp}/lib NO_DEFAULT_PATH REQUIRED)
find_library(SORVANTA_LIBGGML libggml.a PATHS ${_wp}/lib NO_DEFAULT_PATH REQUIRED)
find_library(SORVANTA_LIBGGML_BASE libggml-base.a PATHS ${_wp}/lib NO_DEFAULT_PATH REQUIRED)
find_library(SORVANTA_LIBGGML_VULKAN libggml-vulkan.a PATHS ${_wp}/lib NO_DEFAULT_PATH)
# ggml's CPU backend, one module per x86-64 level; the program loads the best
# for the processor from its own folder when it first loads a Whisper model.
file(GLOB SORVANTA_GGML_CPU_MODULES ${_wp}/lib/backends/libggml-cpu-*.so)
if(NOT SORVANTA_GGML_CPU_MODULES)
  message(FATAL_ERROR "the whisper.cpp build has no CPU modules: run scripts/setup.sh first")
endif()
add_library(sorvanta_whisper INTERFACE)
target_include_directories(sorvanta_whisper SYSTEM INTERFACE ${_wp}/include)
# ggml's core library goes in whole and its functions are exported: the CPU
# and Vulkan backends are separately loaded modules that call them.
set(_whisper_libs ${SORVANTA_LIBWHISPER} ${SORVANTA_LIBGGML}
  -Wl,--whole-archive ${SORVANTA_LIBGGML_BASE} -Wl,--no-whole-archive)
if(SORVANTA_LIBGGML_VULKAN)
  find_package(Vulkan REQUIRED)
  target_compile_definitions(sorvanta_whisper INTERFACE SORVANTA_HAVE_VULKAN=1)
endif()
target_link_libraries(sorvanta_whisper INTERFACE
  -Wl,--start-group ${_whisper_libs} -Wl,--end-group Threads::Threads m ${CMAKE_DL_LIBS})
# ggml's core C interface: ggml_*, gguf_* and the quantisation functions.
foreach(pattern ggml_* gguf_* quantize_* dequantize_* iq2xs_* iq3xs_*)
  target_link_options(sorvanta_whisper INTERFACE "LINKER:--export-dynamic-symbol=${pattern}")
endforeach()

# Places ggml's CPU modules in `folder`, beside the executables built there
# (at configure time, as the ONNX Runtime library is).
function(sorvanta_place_cpu_modules folder)
  foreach(module IN LISTS SORVANTA_GGML_CPU_MODULES)
    get_filename_component(name ${module} NAME)
    configure_file(${module} ${folder}/${name} COPYONLY)
  endforeach()
endfunction()

# The Vulkan backend (and with it the Vulkan loader) as a module the program
# opens only when Whisper runs on Vulkan; placed beside the executable.
function(sorvanta_add_vulkan_module source)
  if(NOT SORVANTA_LIBGGML_VULKAN)
    return()
  endif()
  add_library(sorvanta_ggml_vulkan MODULE ${source})
  set_target_properties(sorvanta_ggml_vulkan PROPERTIES
    OUTPUT_NAME sorvanta-ggml-vulkan PREFIX lib LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(sorvanta_ggml_vulkan PRIVATE sorvanta_warnings Vulkan::Vulkan
    -Wl,--whole-archive ${SORVANTA_LIBGGML_VULKAN} -Wl,--no-whole-archive
    # The backend's own functions bind inside the module.
    -Wl,-Bsymbolic)
  install(TARGETS sorvanta_ggml_vulkan LIBRARY DESTINATION lib/Sorvanta)
endfunction()
