# Fails when a public header of the kit is missing from kav.h, so code that
# compiles against the kit through kav.h alone sees every component.
file(READ ${INCLUDE_DIR}/kav.h umbrella)
file(GLOB headers RELATIVE ${INCLUDE_DIR} ${INCLUDE_DIR}/*.h)
set(missing "")
foreach(header IN LISTS headers)
  if(NOT header STREQUAL "kav.h" AND NOT umbrella MATCHES "#include \"${header}\"")
    list(APPEND missing ${header})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "kav.h does not include: ${missing}")
endif()
