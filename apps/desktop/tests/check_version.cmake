# cmake -DVERSION=x.y.z -DPACKAGE_DIR=apps/desktop -P check_version.cmake
# Fails naming each version of package.json and package-lock.json that is not VERSION.
set(faults "")
function(expect_version file found error place)
  if(error)
    set(faults "${faults}${file}: no ${place}: ${error}\n" PARENT_SCOPE)
  elseif(NOT found STREQUAL VERSION)
    set(faults "${faults}${file}: ${place} is ${found}, the project's version is ${VERSION}\n" PARENT_SCOPE)
  endif()
endfunction()

file(READ "${PACKAGE_DIR}/package.json" package)
string(JSON found ERROR_VARIABLE error GET "${package}" version)
expect_version(package.json "${found}" "${error}" "version")

file(READ "${PACKAGE_DIR}/package-lock.json" lock)
string(JSON found ERROR_VARIABLE error GET "${lock}" version)
expect_version(package-lock.json "${found}" "${error}" "version")
string(JSON found ERROR_VARIABLE error GET "${lock}" packages "" version)
expect_version(package-lock.json "${found}" "${error}" "packages[\"\"].version")

if(faults)
  message(FATAL_ERROR "${faults}")
endif()
