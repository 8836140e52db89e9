# The user-instruction file of the certificate package, "README.txt", one
# per PKCS#12 profile: README.txt.in with the paragraph of the profile
# (p12-legacy.txt, p12-modern.txt) in place of @LMCERT_README_P12_PROFILE@.
# Generated into the build tree together with their resource file:
#   :/readme/README.txt         the legacy profile (what the wizard writes)
#   :/readme/README-modern.txt  the modern profile
# Sets LMCERT_README_QRC to the resource file to compile into a target.
set(_lmcert_readme_src ${CMAKE_CURRENT_LIST_DIR})
set(_lmcert_readme_out ${PROJECT_BINARY_DIR}/generated/readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${_lmcert_readme_src}/README.txt.in
    ${_lmcert_readme_src}/p12-legacy.txt
    ${_lmcert_readme_src}/p12-modern.txt
    ${_lmcert_readme_src}/readme.qrc.in)
foreach(_lmcert_profile legacy modern)
    file(READ ${_lmcert_readme_src}/p12-${_lmcert_profile}.txt LMCERT_README_P12_PROFILE)
    configure_file(${_lmcert_readme_src}/README.txt.in
                   ${_lmcert_readme_out}/README-${_lmcert_profile}.txt @ONLY)
endforeach()
configure_file(${_lmcert_readme_src}/readme.qrc.in ${_lmcert_readme_out}/readme.qrc @ONLY)
set(LMCERT_README_QRC ${_lmcert_readme_out}/readme.qrc)
