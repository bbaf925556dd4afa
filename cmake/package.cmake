# Installation and the Debian package: the programs (installed by cq_man_page in each
# program's folder), their man pages, the README, the project's licence and the
# licence texts of the libraries the programs link.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The copyright file of each library's runtime package, as Debian ships it.
set(cq_library_packages libsndfile1 libsamplerate0 libsdl1.2debian libpng16-16)
foreach(pattern libavformat[0-9]* libavcodec[0-9]* libswscale[0-9]* libswresample[0-9]* libavutil[0-9]*)
  file(GLOB found LIST_DIRECTORIES true RELATIVE /usr/share/doc /usr/share/doc/${pattern})
  list(APPEND cq_library_packages ${found})
endforeach()
foreach(package ${cq_library_packages})
  if(EXISTS /usr/share/doc/${package}/copyright)
    install(FILES /usr/share/doc/${package}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses
            RENAME ${package}.copyright)
  endif()
endforeach()

# cpack packs a tree already built (as `cmake --install` does); it builds nothing itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_PACKAGE_NAME cinequant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "cinequant")
set(CPACK_PACKAGE_CONTACT "cinequant developers <cinequant@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RoQ movie maker: vector-quantised video with DPCM sound")
set(CPACK_PACKAGE_DESCRIPTION
    "cinequant codes video clips into RoQ movies; cinequant-preview shows every frame as it is coded; soundweave weaves a sound file into a RoQ video; roqinfo inspects, checks and measures RoQ movies.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
