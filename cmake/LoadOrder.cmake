# Load order of the libraries that OpenCV's image codecs bring.
#
# The dynamic loader resolves each symbol a process binds by walking the
# process's libraries in load order until one defines it, so a lookup costs
# about the position of the library that answers. The codecs bring about 140
# libraries (GDAL and the formats it reads); their C++ symbols, which they
# mostly bind in themselves, sit at positions 100 to 290 of the application's
# 300, and starting a process that links the codecs spent about 0.3 s of
# processor time walking (`tools/load_order.py`, docs/building.md).
#
# Every target that links the codecs therefore names the most-asked of those
# libraries first, in the order in which they load today, so that the
# libraries among them keep answering for one another as before; nothing is
# loaded that was not loaded already. The list is ranked by the lookups a
# start of the application's test program answers from each.
set(VEYRA_LOAD_FIRST
  libcrypto.so.3 libopencv_core.so.406 libstdc++.so.6 libm.so.6 libc.so.6 libpng16.so.16
  libgdcmMSFF.so.3.0 libOpenEXR-3_1.so.30 libgdal.so.32 libgdcmDSED.so.3.0 liblapack.so.3
  libgnutls.so.30 libicuuc.so.72 libunistring.so.2 libnettle.so.8 libIex-3_1.so.30
  libqhull_r.so.8.0 libxerces-c-3.2.so libpoppler.so.126 libnetcdf.so.19 libhdf5_serial.so.103
  libsqlite3.so.0 libkmldom.so.1 libspatialite.so.7 libgeos_c.so.1 libproj.so.25 libdfalt.so.0
  libnss3.so librttopo.so.1 libgeos.so.3.11.1)

# Names the libraries of VEYRA_LOAD_FIRST that `library` (an imported target)
# loads first in the link of every target that links it. A library of the
# list that this system's copy does not load is left out.
function(veyra_load_first library)
  get_target_property(location ${library} IMPORTED_LOCATION_RELEASE)
  if(NOT location)
    get_target_property(location ${library} IMPORTED_LOCATION)
  endif()
  if(NOT location)
    return()
  endif()
  execute_process(COMMAND ldd "${location}" OUTPUT_VARIABLE loaded RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed)
    message(STATUS "Load order: ldd could not read ${location}; left as it is")
    return()
  endif()
  # ldd's lines read "name => path (address)".
  string(REPLACE "\n" ";" lines "${loaded}")
  set(first "")
  foreach(name IN LISTS VEYRA_LOAD_FIRST)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      string(FIND "${line}" "${name} => " at)
      if(at EQUAL 0)
        string(LENGTH "${name} => " skip)
        string(SUBSTRING "${line}" ${skip} -1 path)
        string(REGEX REPLACE " \\(0x[0-9a-f]+\\)$" "" path "${path}")
        list(APPEND first "${path}")
        break()
      endif()
    endforeach()
  endforeach()
  if(first)
    set_property(TARGET ${library} APPEND PROPERTY INTERFACE_LINK_OPTIONS
                 "LINKER:--push-state,--no-as-needed" ${first} "LINKER:--pop-state")
  endif()
endfunction()
