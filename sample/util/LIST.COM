LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample contents for the QORL sample drive.
LIST 9.0 -- sample conten