# The example life table: probabilities of dying within each year of age,
# 0 to 100, by sex, from a Gompertz-Makeham law of mortality
#   m(x) = a + b * exp(c * x)
# with parameters chosen to look like a high-income country's recent
# tables; q_x = 1 - exp(-m(x)), the probability under a constant rate
# within the year. Run from the package's root to remake data/.
law <- data.frame(sex = c("F", "M"), a = c(0.0002, 0.0004), b = c(1.5e-5, 3e-5),
                  c = c(0.095, 0.092))
example_life_table <- do.call(rbind, lapply(seq_len(nrow(law)), function(i) {
  age <- 0:100
  m <- law$a[i] + law$b[i] * exp(law$c[i] * age)
  data.frame(age = age, sex = law$sex[i], qx = signif(1 - exp(-m), 6))
}))
save(example_life_table, file = "data/example_life_table.rda", compress = "xz")
