# Builds terravox-locator-data, the Debian package of the country database
# for every account: data.dat and data6.dat converted now from Tor's geoip
# files, in /usr/share/terravox-locator. Architecture all; its version is the
# data's source date (2026.06.25). Run by the data-package target:
#   cmake -DMAKE_DATA=... -DTOR_DIR=... -DWORK=... -DOUTPUT_DIR=... -DCOPYRIGHT=...
#         -DCONTACT=... -DHOMEPAGE=... -P DataPackage.cmake
foreach(variable MAKE_DATA TOR_DIR WORK OUTPUT_DIR COPYRIGHT CONTACT HOMEPAGE)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "DataPackage.cmake: ${variable} is not set")
    endif()
endforeach()
foreach(file geoip geoip6)
    if(NOT EXISTS ${TOR_DIR}/${file})
        message(FATAL_ERROR "${TOR_DIR}/${file} is missing: run tools/tor-files.sh, then configure again")
    endif()
endforeach()

set(stage ${WORK}/stage)
set(data ${stage}/usr/share/terravox-locator)
set(doc ${stage}/usr/share/doc/terravox-locator-data)
set(converted ${WORK}/converted)  # beside the converter's lock files, which are not shipped
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${data} ${doc} ${stage}/DEBIAN ${converted})

execute_process(
    COMMAND ${MAKE_DATA} --quiet --from tor --ranges ${TOR_DIR}/geoip --ranges6 ${TOR_DIR}/geoip6
            --output ${converted}/data.dat --output6 ${converted}/data6.dat
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "terravox-make-data could not convert Tor's files (status ${status})")
endif()
# The header names Tor's files where tor-geoipdb installs them, not where
# they were unpacked for the build: no path of the build machine is shipped,
# and terravox-make-data --refresh of a copy reads the installed files. The
# seal covers the ranges, not the header. The first line that is no comment
# ends the header.
foreach(file data.dat data6.dat)
    execute_process(
        COMMAND sed -e "1,/^[^#]/s|^\\(# Source[a-z0-9 ]*: \\)${TOR_DIR}/|\\1/usr/share/tor/|"
                ${converted}/${file}
        OUTPUT_FILE ${data}/${file} RESULT_VARIABLE edited)
    if(NOT edited EQUAL 0)
        message(FATAL_ERROR "the header of ${file} could not be edited (status ${edited})")
    endif()
endforeach()

# The version: the source date the converter wrote in the header.
file(STRINGS ${data}/data.dat source_date REGEX "^# Source date: " LIMIT_COUNT 1)
string(REGEX REPLACE "^# Source date: " "" source_date "${source_date}")
execute_process(COMMAND date -u -d "${source_date}" +%Y.%m.%d
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dated)
execute_process(COMMAND date -u -d "${source_date}" "+%a, %d %b %Y %H:%M:%S +0000"
    OUTPUT_VARIABLE changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT dated EQUAL 0 OR NOT version MATCHES "^[0-9]+\\.[0-9][0-9]\\.[0-9][0-9]$")
    message(FATAL_ERROR "the database's source date \"${source_date}\" is not a date")
endif()

file(COPY_FILE ${COPYRIGHT} ${doc}/copyright)
file(WRITE ${WORK}/changelog "terravox-locator-data (${version}) unstable; urgency=medium

  * The country database from Tor's geoip files of ${version}.

 -- ${CONTACT}  ${changelog_date}
")
execute_process(COMMAND gzip -9n -c ${WORK}/changelog OUTPUT_FILE ${doc}/changelog.gz)

# Files 0644 and folders 0755 whatever the umask; the package's md5sums.
file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/usr/*)
set(md5sums "")
set(size 0)
foreach(file ${files})
    file(CHMOD ${stage}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${stage}/${file} sum)
    string(APPEND md5sums "${sum}  ${file}\n")
    file(SIZE ${stage}/${file} bytes)
    math(EXPR size "${size} + (${bytes} + 1023) / 1024")
endforeach()
file(WRITE ${stage}/DEBIAN/md5sums "${md5sums}")
file(WRITE ${stage}/DEBIAN/control "Package: terravox-locator-data
Version: ${version}
Architecture: all
Multi-Arch: foreign
Maintainer: ${CONTACT}
Installed-Size: ${size}
Section: utils
Priority: optional
Homepage: ${HOMEPAGE}
Description: Country database of Terravox Locator, for every account
 The IPv4 and IPv6 country databases (data.dat and data6.dat) that
 terravox-locator and terravox-lookup answer from when an account has none
 of its own. Converted from Tor's geoip files, which are made from the IPFire
 Location database; the version is their date.
")
execute_process(COMMAND chmod -R u=rwX,go=rX ${stage})

file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(deb ${OUTPUT_DIR}/terravox-locator-data_${version}_all.deb)
execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${stage} ${deb}
    RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not build ${deb}")
endif()
message(STATUS "Built ${deb}")
