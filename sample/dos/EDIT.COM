MS-DOS editor -- sample contents for the QORL sample drive.
MS-DOS editor -- sample contents for the QORL sample drive.
MS-DOS editor -- sample contents for the QORL sample drive.
MS-DOS editor -- sample contents for the QORL sample drive.
MS-DOS editor -- sample contents for the QORL sample drive.
MS-DOS editor -- sample contents for the QORL sample drive.
MS-DOS editor -- sample contents for the QORL s