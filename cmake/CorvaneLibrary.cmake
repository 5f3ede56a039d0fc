# corvane_library(NAME DEPS ... [EXCLUDE file.cpp ...]): a static library made of
# every .cpp in the calling folder. Adding a source file needs no CMake change.
#
# Links run one way (CORVANE_LAYERS): a library links only corvane libraries
# made before it in a layer no higher than its own; any other link is refused
# when CMake configures. A folder below src/ that is not itself in the list
# (src/lib/kettlewyn_az_affinity) belongs to the layer of its nearest listed
# parent.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  corvane_layer_of(${CMAKE_CURRENT_SOURCE_DIR} layer)
  foreach(dep ${ARG_DEPS})
    if(NOT dep MATCHES "^corvane_")
      continue()
    endif()
    get_property(dep_layer GLOBAL PROPERTY CORVANE_LAYER_OF_${dep})
    if("${dep_layer}" STREQUAL "" OR dep_layer GREATER layer)
      string(REPLACE ";" " -> " order "${CORVANE_LAYERS}")
      message(FATAL_ERROR "${name} must not link ${dep}: links run one way, ${order}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY CORVANE_LAYER_OF_${name} ${layer})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# corvane_test(NAME DEPS ...): one GoogleTest executable made of every .cpp in
# the calling folder, registered with CTest test by test.
function(corvane_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()

# corvane_layer_of(DIR OUT): the position in CORVANE_LAYERS of the source
# folder DIR, or of its nearest parent that is listed.
function(corvane_layer_of dir out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${dir})
  while(TRUE)
    list(FIND CORVANE_LAYERS "${folder}" pos)
    if(pos GREATER -1 OR NOT folder MATCHES "/")
      break()
    endif()
    get_filename_component(folder ${folder} DIRECTORY)
  endwhile()
  if(pos EQUAL -1)
    message(FATAL_ERROR "src/${folder} is in no layer: add it to CORVANE_LAYERS")
  endif()
  set(${out} ${pos} PARENT_SCOPE)
endfunction()
