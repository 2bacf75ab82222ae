library(testthat)
library(mervak)

test_check("mervak")
