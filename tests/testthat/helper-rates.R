# An age-structured Sick-Sicker model given by rates: background mortality
# from the example life table by age and sex, disease mortality as multiples
# of it, and a treatment acting on S1 -> S2 whose effect wanes after five
# years; utilities fall with age.
aged_population <- function(units, ages = 25:54) {
  data.frame(age = rep(ages, length.out = units),
             sex = rep(c("F", "M"), each = length(ages), length.out = units))
}

aged_strategies <- function(conversion = "competing") {
  deaths <- life_table(example_life_table, qx = "qx", by = "sex")
  rates <- transition_rates(
    rate("H", "S1", 0.15), rate("S1", "H", 0.5), rate("S1", "S2", 0.105),
    rate("H", "D", deaths), rate("S1", "D", deaths, multiplier = 3),
    rate("S2", "D", deaths, multiplier = 10), conversion = conversion)
  norms <- clock_table(at = c(0, 45, 60), values = c(1, 0.97, 0.9), clock = "age")
  values <- list(cost = c(H = 2000, S1 = 4000, S2 = 15000),
                 qaly = c(H = 1, S1 = 0.75, S2 = 0.5))
  list(
    usual = strategy(rates, values, value_multipliers = list(qaly = norms)),
    treatment = strategy(rates, list(cost = c(H = 2000, S1 = 16000, S2 = 27000),
                                     qaly = values$qaly),
                         value_multipliers = list(qaly = norms),
                         hazard_ratios = list("S1->S2" = clock_table(c(0, 5), c(0.6, 1),
                                                                     clock = "time")))
  )
}
